/*
 * Takes one long clip through the whole chain of commands, each step using ids and files left by
 * the one before. The test keeps the draft as JSON, changes it as the page would and saves it
 * between commands. It ends by measuring and decoding the exported film, so a fault in an earlier
 * step can still show there.
 */
#include <gtest/gtest.h>

#include "runtime/child_process.hpp"
#include "support/files.hpp"
#include "support/http_client.hpp"
#include "testkit/lavfi_video.hpp"
#include "testkit/model_fixture.hpp"
#include "testkit/replacement_drafts.hpp"
#include "testkit/replacement_stage.hpp"

namespace kivo::testkit {
namespace {

namespace fs = std::filesystem;
using Kind = app::Outcome::Kind;

// Whether FFmpeg decodes every frame and sample of the file without a single error.
bool plays(const fs::path& film) {
  // With -xerror FFmpeg stops at an error, and at this log level only errors are printed. The null
  // output decodes everything without writing a file.
  runtime::ChildOptions options;
  options.program = "/usr/bin/ffmpeg";
  options.args = {"-hide_banner", "-nostdin",    "-v", "error", "-xerror",
                  "-i",           film.string(), "-f", "null",  "-"};
  auto child = runtime::ChildProcess::spawn(options);
  const auto& result = child->wait();
  return result.succeeded() && result.stderr_data.empty();
}

// A 40-second clip with sound and a cut at 20 s, the way the page takes it: imported, the
// first shot marked, rendered by the build's model, sent segment by segment to the stand-in,
// every finished segment cached, the film assembled and exported.
class LongClip : public ReplacementStage {
 protected:
  LongClip() {
    core.platform.resources_dir = built_resources();
    core.platform.cache_dir = core.root() / "cache";
  }

  void save_ok() {
    const app::Outcome saved = save();
    ASSERT_EQ(saved.kind, Kind::value) << saved.envelope().dump();
  }
  // Polls the task as the page does until the stand-in reports it completed.
  void follow(const std::string& task) {
    std::string status;
    for (int poll = 0; poll < 5 && status != "completed"; ++poll) {
      auto request = http::Request::get(core.cloud.api_base() + "/videos/task/" + task);
      request.headers.push_back({"Authorization", "Bearer " + session.token});
      const auto reply = http::send(request);
      ASSERT_TRUE(reply);
      status = json::parse(reply->body).at("status").get<std::string>();
    }
    ASSERT_EQ(status, "completed");
  }
};

TEST_F(LongClip, FromImportToExportThroughTheDispatcher) {
  const fs::path picked = photos / "长片.mp4";
  make_video(picked, {.width = 320, .height = 180, .fps = 30, .seconds = 40, .cut_at = 20});
  core.platform.picked_files = {picked};
  const ojson imported = value_of(call("import_replacement_video"));
  // The 30 fps file holds 1200 frames, but the import counts at 24 fps: 40 s gives 960 frames and
  // the cut at 20 s falls on frame 480.
  ASSERT_EQ(imported.at("frames"), 960);
  ASSERT_EQ(imported.at("cuts"), (ojson{0, 480}));
  clip_id = imported.at("id").get<std::string>();
  draft = draft_json(clip_id, 960, {480, 960}, 15);
  save_ok();
  person_from_file("甲.jpg");

  // The first shot marked at both ends, the second left as it is.
  json first_mark = mark_json(0);
  // Shot ends are exclusive, so a shot that ends at 480 has 479 as its last frame.
  json last_mark = mark_json(479);
  draft["shots"][0]["marks"] = {first_mark, last_mark};
  const std::string operation = new_id();
  ASSERT_EQ(value_of(call("prepare_replacement_video", {{"draftId", clip_id},
                                                        {"shots", draft["shots"]},
                                                        {"personCount", 1},
                                                        {"operationId", operation}})),
            nullptr);
  // The operation id becomes the depth version only after the render has succeeded.
  draft["depthVersion"] = operation;

  // The plan the page makes: a cut after 360 frames where no shot ends, then at the shot's end;
  // the unmarked rest is taken from the reference.
  const std::string batch_id = new_id();
  json segments = json::array();
  // Lengths are in frames at 24 fps: 360 frames make 15 s at a price of 300, and 120 make 5 s at
  // 100. Zero seconds marks a segment that gets no request.
  for (const auto& [start, end, seconds] :
       {std::tuple{0u, 360u, 15u}, {360u, 480u, 5u}, {480u, 840u, 0u}, {840u, 960u, 0u}}) {
    json segment = {{"start", start}, {"end", end}};
    if (seconds)
      segment["request"] = {{"id", new_id()}, {"duration", seconds}, {"price", seconds * 20}};
    segments.push_back(segment);
  }
  draft["batch"] = {{"id", batch_id}, {"segments", segments}, {"paused", false}};
  // The batch is saved before submitting, since the command is given only the project and request
  // ids to find the segment by.
  save_ok();

  json tasks = json::array();
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    json& segment = draft["batch"]["segments"][i];
    if (!segment.contains("request")) {
      // A null keeps the list in step with the segments, which leaves it as two task ids followed
      // by two nulls.
      tasks.push_back(nullptr);
      continue;
    }
    const ojson started =
        value_of(call("submit_replacement_video", {{"projectId", project},
                                                   {"requestId", segment["request"]["id"]},
                                                   {"duration", segment["request"]["duration"]},
                                                   {"expectedPrice", segment["request"]["price"]},
                                                   {"token", session.token}}));
    const std::string task = started.at("id").get<std::string>();
    follow(task);
    // The finished task is saved before its segment is cached, and cachedTask is set only once
    // caching has succeeded.
    segment["task"] = {{"id", task}, {"status", "completed"}};
    save_ok();
    ASSERT_EQ(value_of(call("cache_replacement_segment", {{"projectId", project},
                                                          {"batchId", batch_id},
                                                          {"index", i},
                                                          {"token", session.token}})),
              nullptr);
    segment["cachedTask"] = task;
    save_ok();
    tasks.push_back(task);
  }

  const std::string result = new_id();
  const ojson frames = value_of(call(
      "assemble_replacement_video",
      {{"projectId", project}, {"batchId", batch_id}, {"resultId", result}, {"tasks", tasks}}));
  ASSERT_EQ(frames, 960);
  // The assembled film is entered under the result id, the same id the export asks for as its
  // task.
  draft["task"] = {
      {"id", result}, {"status", "completed"}, {"localResult", true}, {"resultFrames", 960}};
  draft["batch"]["paused"] = true;
  save_ok();

  const fs::path saved = core.root() / "saved";
  fs::create_directories(saved);
  // The export writes into the folder the platform's picker returns, so it is set beforehand.
  core.platform.picked_folder = saved;
  const ojson path =
      value_of(call("export_replacement_video",
                    {{"projectId", project}, {"draftId", clip_id}, {"taskId", result}}));
  ASSERT_EQ(path, (saved / "换人-成片.mp4").string());
  const fs::path film = saved / "换人-成片.mp4";
  const auto facts = probe_video(film);
  ASSERT_TRUE(facts);
  // The film must match the import in length and size, at 24 fps.
  EXPECT_EQ(facts->frames, 960u);
  EXPECT_EQ(facts->frame_rate, "24/1");
  EXPECT_EQ(facts->width, imported.at("width").get<std::uint32_t>());
  EXPECT_EQ(facts->height, imported.at("height").get<std::uint32_t>());
  const auto sound = probe_sound_seconds(film);
  ASSERT_TRUE(sound);
  // 960 frames at 24 fps last 40 s; the sound may differ by 0.05 s, a little more than one frame.
  EXPECT_NEAR(*sound, 40.0, 0.05);
  EXPECT_TRUE(plays(film));
}

}  // namespace
}  // namespace kivo::testkit
