// submit_replacement_video of one segment with two people, a 20 MB track-positions.json and a
// 16 MiB reference cut already in the batch folder, through the dispatcher against the stand-in,
// beside what the same work costs at its physical limit, in the same process:
//   submit_s     the whole command; post_s the bare multipart POST of the same body to the same
//                stand-in endpoint; x_post = submit over post.
//   files_held_s how long FILES was held in all (seen from a thread that keeps trying it);
//                read_s reading the two files it guards here (positions and reference) into
//                memory; x_read = held over read.
//   body_copies  heap allocations of the reference's size during the command; post_copies the
//                same during the bare POST. The stand-in runs in this process, so its own copies
//                are in both counts; the difference is the command's. libcurl's copy of a
//                multipart field is made with malloc and is in neither.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>

#include "alloc_counter.hpp"
#include "files_held.hpp"
#include "support/files.hpp"
#include "support/http_client.hpp"
#include "support/ids.hpp"
#include "testkit/command_harness.hpp"
#include "testkit/lavfi_video.hpp"
#include "testkit/project_rows.hpp"
#include "testkit/replacement_drafts.hpp"
#include "testkit/test_images.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kReferenceBytes = 16 * 1024 * 1024;
constexpr std::size_t kPositionsBytes = 20'000'000;
constexpr std::uint32_t kFrames = 384;  // two segments of 8 seconds
constexpr std::uint32_t kStart = 192;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Tracked positions of five tracks over as many frames as it takes to fill the size, sorted.
std::string positions_text() {
  std::string text = "[";
  for (std::uint32_t frame = 0; text.size() < kPositionsBytes; ++frame) {
    for (std::uint32_t track = 1; track <= 5; ++track) {
      text += R"({"frame":)" + std::to_string(frame) + R"(,"track":)" + std::to_string(track) +
              R"(,"x":)" + std::to_string(frame % 101) + R"(,"y":)" +
              std::to_string((frame + track) % 101) + "},";
    }
  }
  text.back() = ']';
  return text;
}

struct Stage {
  Stage() {
    ::setenv("FFMPEG_PATH", "/usr/bin/ffmpeg", 1);
    sim::Account account = *core.cloud.account(session.user_id);
    account.balance = 100'000'000;
    core.cloud.update_account(account);
    const fs::path folder = testkit::make_clip_folder(
        core.root() / "accounts" / session.user_id / "video-replacement", clip_id, kFrames);
    clip_folder = folder;
    draft = testkit::draft_json(clip_id, kFrames, {kStart, kFrames});
    call("save_replacement_project", {{"projectId", project}, {"draft", draft}});
    for (const char* name : {"甲.jpg", "乙.jpg"}) {
      const fs::path photo = core.root() / name;
      files::write_file(photo, testkit::jpeg(testkit::gradient(600, 800)));
      core.platform.picked_files = {photo};
      const ojson people = call("select_replacement_people", {{"projectId", project}});
      draft["people"].push_back(json::parse(people.at(0).dump()));
    }
    json second = testkit::mark_json(kStart);
    second["person"] = 2;
    draft["shots"][0]["marks"] = {testkit::mark_json(0)};
    draft["shots"][1]["marks"] = {second};
    draft["depthVersion"] = new_id();
    testkit::write_file(folder / "selection.json",
                        dump_json(json{{"numbered", false}, {"personCount", 2}}));
    testkit::make_video(folder / "depth.mp4",
                        {.width = 960, .height = 540, .seconds = 16, .sound = false});
    files::write_file(folder / "track-positions.json", positions_text());
    // The cut a first attempt left, grown to the largest reference the cloud takes.
    reference = folder / ("batch-" + batch_id) /
                ("reference-" + std::to_string(kStart) + "-" + std::to_string(kFrames) + "-v2.mp4");
    testkit::make_video(reference, {.width = 960, .height = 540, .seconds = 8, .sound = false});
    fs::resize_file(reference, kReferenceBytes);
  }
  ~Stage() { ::unsetenv("FFMPEG_PATH"); }

  ojson call(std::string_view name, json arguments) {
    const app::Outcome out = core.call(session, name, std::move(arguments));
    if (out.kind != app::Outcome::Kind::value)
      throw std::runtime_error(out.envelope().dump());
    return out.value;
  }

  // New terms for both segments, saved as the page saves them before it submits.
  std::string new_request() {
    const std::string first = new_id();
    const std::string second = new_id();
    draft["batch"] = {{"id", batch_id},
                      {"segments",
                       {{{"start", 0},
                         {"end", kStart},
                         {"request", {{"id", first}, {"duration", 8}, {"price", 160}}}},
                        {{"start", kStart},
                         {"end", kFrames},
                         {"request", {{"id", second}, {"duration", 8}, {"price", 160}}}}}},
                      {"paused", false}};
    call("save_replacement_project", {{"projectId", project}, {"draft", draft}});
    return second;
  }

  testkit::CommandHarness core;
  testkit::Session session = core.open_account();
  testkit::ProjectRows rows{*core.state().workspace(*Uuid::parse(session.id))->pool};
  std::string project = rows.project("replacement", "换人");
  std::string clip_id = new_id();
  std::string batch_id = new_id();
  fs::path clip_folder;
  fs::path reference;
  json draft;
};

void BM_SubmitSegmentWithLargeFiles(benchmark::State& state) {
  Stage stage;
  for (auto _ : state) {
    const std::string request_id = stage.new_request();
    bench::FilesHeld held;
    bench::count_allocations_between(kReferenceBytes, kReferenceBytes + 4096);
    const auto submitting = Clock::now();
    const app::Outcome out = stage.core.call(stage.session, "submit_replacement_video",
                                             {{"projectId", stage.project},
                                              {"requestId", request_id},
                                              {"duration", 8},
                                              {"expectedPrice", 160},
                                              {"token", stage.session.token}});
    const double submit_s = seconds_since(submitting);
    const std::size_t body_copies = bench::counted_allocations();
    const double files_held_s = held.stop();
    if (out.kind != app::Outcome::Kind::value) {
      state.SkipWithError(out.envelope().dump().c_str());
      return;
    }

    const auto reading = Clock::now();
    const auto positions = files::read_file(stage.clip_folder / "track-positions.json");
    auto video = files::read_file(stage.reference);
    const double read_s = seconds_since(reading);

    // The same body posted bare under a fresh request id, so the stand-in does the same work.
    const auto sent = stage.core.cloud.requests("POST", "/videos/replacement").back();
    http::Request bare;
    bare.method = "POST";
    bare.url = stage.core.cloud.api_base() + "/videos/replacement?client_request_id=" + new_id() +
               "&duration=8&expected_price=160";
    bare.bearer = stage.session.token;
    bare.headers.push_back({"Content-Type", std::string(sent.header("Content-Type").value_or(""))});
    bare.body = sent.body;
    bench::count_allocations_between(kReferenceBytes, kReferenceBytes + 4096);
    const auto posting = Clock::now();
    const auto posted = http::send(bare);
    const double post_s = seconds_since(posting);
    const std::size_t post_copies = bench::counted_allocations();
    if (!posted || posted->status != 200 || !positions || !video) {
      state.SkipWithError("the bare POST or the reading failed");
      return;
    }
    state.SetIterationTime(submit_s);
    state.counters["submit_s"] = submit_s;
    state.counters["post_s"] = post_s;
    state.counters["x_post"] = submit_s / post_s;
    state.counters["files_held_s"] = files_held_s;
    state.counters["read_s"] = read_s;
    state.counters["x_read"] = files_held_s / read_s;
    state.counters["body_copies"] = static_cast<double>(body_copies);
    state.counters["post_copies"] = static_cast<double>(post_copies);
  }
}

BENCHMARK(BM_SubmitSegmentWithLargeFiles)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kivo
