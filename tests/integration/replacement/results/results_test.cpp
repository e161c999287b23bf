#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "mirevale-sim/replacement_results.hpp"
#include "runtime/child_process.hpp"
#include "services/media/ffmpeg.hpp"
#include "services/replacement/files/locks.hpp"
#include "services/replacement/results/segment.hpp"
#include "support/error.hpp"
#include "support/files.hpp"
#include "support/http_client.hpp"
#include "testkit/folder_names.hpp"
#include "testkit/lavfi_video.hpp"
#include "testkit/replacement_drafts.hpp"
#include "testkit/replacement_stage.hpp"
#include "testkit/temp_folder.hpp"

namespace kivo::testkit {
namespace {

namespace fs = std::filesystem;
using Kind = app::Outcome::Kind;
using sim::ResultFault;

// The clip's picture size. Cached pieces are expected in it too, although the depth video is made
// at 1280x720.
constexpr std::uint32_t kWidth = 160, kHeight = 90;

// An output still being written is recognised by its .tmp prefix; one found after a command has
// returned is a leftover.
bool has_temporary(const fs::path& folder) {
  return std::ranges::any_of(names_in(folder),
                             [](const std::string& name) { return name.starts_with(".tmp"); });
}

// The mean grey level of one picture of a video.
double picture_level(const fs::path& video, std::uint32_t index) {
  // The backslash keeps the comma inside eq() from ending the filter, and select then passes the
  // one frame whose number equals index, counted from 0. As gray rawvideo each pixel is one byte,
  // so the mean of the bytes is the grey level.
  media::Command command("/usr/bin/ffmpeg");
  command.args({"-hide_banner", "-nostdin", "-loglevel", "error"})
      .input(video)
      .arg("-vf")
      .arg("select=eq(n\\," + std::to_string(index) + ")")
      .args({"-frames:v", "1", "-pix_fmt", "gray", "-f", "rawvideo", "pipe:1"});
  auto child = runtime::ChildProcess::spawn(command.child_options());
  const std::string& picture = child->wait().stdout_data;
  double sum = 0;
  // char may be signed, in which case a level of 200 would be added as -56 without the cast.
  for (const char c : picture)
    sum += static_cast<unsigned char>(c);
  // No bytes means that the video gave no such frame; -1 lies outside the range 0 to 255 of a real
  // picture.
  return picture.empty() ? -1 : sum / double(picture.size());
}

// A clip with a real 24 fps source of its own length, one person marked throughout, and the
// stand-in's account ready to pay for replacements.
class ReplacementResults : public ReplacementStage {
 protected:
  // 252 frames are 10.5 s at 24 fps, half a second more than the default result of
  // finished_task(), so a film of its own length and one held to the reference can be told apart.
  explicit ReplacementResults(std::uint32_t frames = 252) : frames_(frames) {
    make_clip(frames, kWidth, kHeight);
    source(true);
    EXPECT_EQ(save().kind, Kind::value);
    person_from_file("甲.jpg");
    draft_shots({frames}, {{0, 1}});
  }

  // Makes the reference at the clip's length; a test may call it again to add or remove the sound.
  // Dividing by 24.0 keeps the half second: 252 / 24.0 is 10.5, where whole numbers would give 10.
  void source(bool sound) {
    make_video(
        folder() / "source.mp4",
        {.width = kWidth, .height = kHeight, .fps = 24, .seconds = frames_ / 24.0, .sound = sound});
  }

  // Polls the task as the page does until the stand-in has finished it.
  void follow(const std::string& task_id) {
    for (int poll = 0; poll < 2; ++poll) {
      auto request = http::Request::get(core.cloud.api_base() + "/videos/task/" + task_id);
      request.headers.push_back({"Authorization", "Bearer " + session.token});
      // A failed ASSERT leaves this helper alone, so the failure is recorded while the calling
      // test goes on.
      ASSERT_TRUE(http::send(request));
    }
  }

  // A whole-clip task of the stand-in, submitted through the dispatcher and finished: its
  // result holds seconds × 24 frames.
  std::string finished_task(std::uint32_t seconds = 10,
                            std::optional<ResultFault> fault = std::nullopt) {
    make_depth(frames_, 1280, 720);
    // The request is prepared and submitted with the same length and price, at 20 per second: 10 s
    // cost 200, just as the segments below pay 160 for 8 s.
    const std::string request_id = ready_for_whole_clip(seconds, seconds * 20);
    const ojson started = value_of(submit(request_id, seconds, seconds * 20));
    const std::string task = started.at("id").get<std::string>();
    // Queued before the polls, so the fault is already waiting when the task finishes. Faults of
    // the result itself come this way, such as no_picture; those of the transfer, such as
    // cut_body, are queued by the tests just before a download.
    if (fault)
      sim::queue_result_fault(core.cloud, task, *fault);
    follow(task);
    return task;
  }

  // A null match leaves the result at its own length, as false does. Without a refresh token an
  // expired login ends in an error. Success carries a null value.
  app::Outcome download(const std::string& task, json match = nullptr,
                        json refresh_token = nullptr) {
    return call("download_replacement_video", {{"draftId", clip_id},
                                               {"taskId", task},
                                               {"matchSourceDuration", match},
                                               {"token", session.token},
                                               {"refreshToken", refresh_token}});
  }
  std::size_t fetches(const std::string& task) {
    return core.cloud.requests("GET", "/videos/task/" + task + "/file").size();
  }
  fs::path result() { return folder() / "result.mp4"; }
  // Returns the text untrimmed, so a stray line end shows up as a difference; a file that can't be
  // read gives nullopt.
  std::optional<std::string> marker() {
    auto text = files::read_file(folder() / "result-task");
    return text ? std::optional(*text) : std::nullopt;
  }

  // Length of the reference in frames, from which source() and finished_task() size the source and
  // the depth video.
  std::uint32_t frames_;
};

// The marker holds the id of the task whose film is in result.mp4. A download fetches nothing when
// that text equals the id exactly; otherwise it fetches the film and writes the marker again.
TEST_F(ReplacementResults, TheMarkerDecidesWhetherToFetchAgain) {
  const std::string task = finished_task();
  ASSERT_EQ(value_of(download(task)), nullptr);
  EXPECT_EQ(marker(), task);
  EXPECT_EQ(fetches(task), 1u);
  EXPECT_FALSE(fs::exists(folder() / "cloud-result.mp4"));
  EXPECT_FALSE(fs::exists(folder() / "result-working.mp4"));
  EXPECT_FALSE(has_temporary(folder()));
  const std::string film = *files::read_file(result());

  // The same id in capitals: as marker text it forces a fetch, while as the argument of the last
  // call it still names the task.
  std::string shouting = task;
  std::ranges::transform(shouting, shouting.begin(), ::toupper);
  struct Case {
    const char* name;
    std::optional<std::string> marker;  // written before the call; none removes it
    bool fetched;
  };
  // The two kept cases have to come first, because each fetched case replaces result.mp4 and film
  // would no longer be a sure match for it.
  const Case cases[] = {
      {"the same bytes", task, false},
      {"the same bytes, lengths matched or not", task, false},
      {"another task", new_id(), true},
      {"missing", std::nullopt, true},
      {"partly written", task.substr(0, 20), true},
      {"upper case", shouting, true},
      {"with a line end", task + "\n", true},
  };
  bool match = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.marker)
      write_file(folder() / "result-task", *c.marker);
    else
      fs::remove(folder() / "result-task");
    const std::size_t before = fetches(task);
    // The flag flips on each pass, so the first two cases ask with true and then false and still
    // keep the film made with null: the marker records the task, not the chosen length.
    ASSERT_EQ(value_of(download(task, match = !match)), nullptr);
    EXPECT_EQ(fetches(task), before + (c.fetched ? 1 : 0));
    EXPECT_EQ(marker(), task) << "rewritten in canonical form";
    // A fetched film may rightly differ from the first one, since the flag changes its length from
    // 240 to 252 frames.
    if (!c.fetched) {
      EXPECT_EQ(files::read_file(result()), film);
    }
  }
  // Any written form of the id is the same task.
  write_file(folder() / "result-task", task);
  ASSERT_EQ(value_of(download(shouting)), nullptr);
  // One fetch at the start and five from the table; the call with the capital id added none.
  EXPECT_EQ(fetches(task), 6u);
}

TEST_F(ReplacementResults, LengthAndSoundFollowTheReference) {
  // 252 frames of reference, a result of 240: copied as it is, or held to the reference's length.
  const std::string task = finished_task();
  struct Case {
    const char* name;
    bool sound;
    json match;
    std::uint64_t frames;
  };
  // At 24 fps, 240 frames are 10 s and 252 are 10.5 s. Null and false both ask for the result's
  // own length, so each is used once.
  const Case cases[] = {
      {"sounded, own length", true, nullptr, 240},
      {"sounded, reference length", true, true, 252},
      {"silent, own length", false, false, 240},
      {"silent, reference length", false, true, 252},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The sound is taken from the reference, so rewriting source.mp4 decides whether result.mp4
    // has any.
    source(c.sound);
    // Without this, the marker of the previous pass would let the download keep that pass's film.
    fs::remove(folder() / "result-task");
    ASSERT_EQ(value_of(download(task, c.match)), nullptr);
    const auto facts = probe_video(result());
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->frames, c.frames);
    EXPECT_EQ(facts->frame_rate, "24/1");
    const auto sound = probe_sound_seconds(result());
    EXPECT_EQ(sound.has_value(), c.sound);
    // The sound has to end with the picture: for 240 frames the 10.5 s of the source are cut to 10
    // s. The tolerance of 0.05 s is a little over one frame, which lasts about 0.042 s.
    if (sound) {
      EXPECT_NEAR(*sound, double(c.frames) / 24, 0.05);
    }
    EXPECT_FALSE(fs::exists(folder() / "cloud-result.mp4"));
    EXPECT_FALSE(fs::exists(folder() / "result-working.mp4"));
  }
}

TEST_F(ReplacementResults, FailedDownloadsKeepThePreviousResult) {
  const std::string first = finished_task();
  ASSERT_EQ(value_of(download(first)), nullptr);
  const std::string film = *files::read_file(result());
  const auto draft_now = [&] {
    return value_of(call("get_replacement_project", {{"projectId", project}}));
  };
  // Each failure leaves the previous result, its marker and the draft as they were.
  const auto fails = [&](const std::string& task, std::string_view message, std::string_view code) {
    // Taken before the call, so a failing download that writes to the draft shows up in the last
    // comparison.
    const ojson before = draft_now();
    expect_error(download(task), message, code);
    EXPECT_EQ(files::read_file(result()), film);
    EXPECT_EQ(marker(), first);
    EXPECT_FALSE(fs::exists(folder() / "cloud-result.mp4"));
    EXPECT_FALSE(fs::exists(folder() / "result-working.mp4"));
    EXPECT_FALSE(has_temporary(folder()));
    EXPECT_EQ(draft_now(), before);
  };
  const std::string dropped = finished_task();
  sim::queue_result_fault(core.cloud, dropped, ResultFault::dropped_body);
  fails(dropped, "视频下载网络异常", "video_provider_error");
  // A cut body of the announced length: the stream copy of the whole-length download would keep
  // what is left of it.
  const std::string cut = finished_task();
  sim::queue_result_fault(core.cloud, cut, ResultFault::cut_body);
  fails(cut, "下载的换人视频已损坏，请重试下载", "error");
  // The fault is queued once more for the other path, which holds the film to the reference's
  // length: it has to refuse the cut body with the same message.
  sim::queue_result_fault(core.cloud, cut, ResultFault::cut_body);
  expect_error(download(cut, true), "下载的换人视频已损坏，请重试下载", "error");
  // This result holds no picture, and the failure is reported as one of joining the source's
  // sound, not as a damaged download.
  const std::string pictureless = finished_task(10, ResultFault::no_picture);
  fails(pictureless, "无法合成原视频音轨，请重试下载", "error");
  const std::string renewed = finished_task();
  // No refresh token is passed with this download, so the refused fetch ends as an expired login.
  sim::queue_result_fault(core.cloud, renewed, ResultFault::needs_renewal);
  fails(renewed, "登录已过期", "video_provider_error");

  // An expired login is renewed with the refresh token, within this download only.
  sim::queue_result_fault(core.cloud, renewed, ResultFault::needs_renewal);
  const std::string refresh = core.cloud.issue_refresh_token(session.user_id);
  ASSERT_EQ(value_of(download(renewed, nullptr, refresh)), nullptr);
  EXPECT_EQ(marker(), renewed);
  EXPECT_EQ(core.cloud.requests("POST", "/auth/refresh").size(), 1u);
  const auto sent = core.cloud.requests("GET", "/videos/task/" + renewed + "/file");
  // One request belongs to the failed download before. The successful one sent two: the first was
  // refused, and the second repeated it with the renewed token.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_NE(sent[2].header("Authorization"), "Bearer " + session.token);

  // The marker goes as well, since a matching one alone makes a download skip the fetch, and the
  // unchanged count below would then prove nothing about the missing reference.
  fs::remove(folder() / "source.mp4");
  fs::remove(folder() / "result-task");
  expect_error(download(renewed), "本地参考视频已丢失，无法恢复原视频音轨", "error");
  EXPECT_EQ(fetches(renewed), 3u);
  expect_error(download("task-1"), "视频换人任务不存在", "not_found");
}

// Export takes no lock; the marker goes while the result is replaced, so whatever the export
// copies is a whole film of the task it was asked for.
TEST_F(ReplacementResults, ExportDuringADownloadSavesAWholeFilmOfItsTask) {
  const std::string first = finished_task();
  // Five seconds give 120 frames, which sets this film apart from the first with its 240.
  const std::string second = finished_task(5);
  ASSERT_EQ(value_of(download(first)), nullptr);
  const std::string old_film = *files::read_file(result());
  const fs::path saved_folder = core.root() / "saved";
  fs::create_directories(saved_folder);
  core.platform.picked_folder = saved_folder;
  const auto export_of = [&](const std::string& task) {
    return call("export_replacement_video",
                {{"projectId", project}, {"draftId", clip_id}, {"taskId", task}});
  };

  // The second download runs while the first export's picker is open.
  core.platform.while_picking_folder = [&] {
    core.platform.while_picking_folder = nullptr;
    EXPECT_EQ(value_of(download(second)), nullptr);
  };
  const ojson path = value_of(export_of(first));
  EXPECT_EQ(path, (saved_folder / "换人-成片.mp4").string());
  // The first film is saved even though result.mp4 was replaced while the picker was open, so what
  // the export copies is settled before a folder is picked.
  EXPECT_EQ(files::read_file(saved_folder / "换人-成片.mp4"), old_film);
  EXPECT_EQ(probe_video(result())->frames, 120u);

  // The states a download passes through: the new film without its marker is nobody's yet.
  fs::remove(folder() / "result-task");
  expect_error(export_of(second), "请先下载当前换人成片", "error");
  // With the marker back, result.mp4 belongs to the second task, and an export of the first is
  // refused instead of saving another task's film.
  write_file(folder() / "result-task", second);
  expect_error(export_of(first), "请先下载当前换人成片", "error");
  // The folder still holds the first export under the same name; this answer, "replace", lets the
  // new film overwrite it.
  core.platform.dialog_answer = "替换";
  EXPECT_EQ(value_of(export_of(second)), (saved_folder / "换人-成片.mp4").string());
  EXPECT_EQ(files::read_file(saved_folder / "换人-成片.mp4"), files::read_file(result()));
}

// A 16-second clip in two segments of 8 seconds, both marked; the first one finished.
class SegmentResults : public ReplacementResults {
 protected:
  // 384 frames are 16 s. The segments run from 0 to 192 and from 192 to 384, the end being
  // exclusive, and each costs 8 × 20 = 160. The save comes last, when the draft is complete.
  SegmentResults() : ReplacementResults(384) {
    make_depth(384, 1280, 720);
    draft_shots({192, 384}, {{0, 1}, {1, 1}});
    draft["depthVersion"] = new_id();
    json segments = json::array();
    for (std::uint32_t start : {0u, 192u}) {
      segments.push_back({{"start", start},
                          {"end", start + 192},
                          {"request", {{"id", new_id()}, {"duration", 8}, {"price", 160}}}});
    }
    draft["batch"] = {{"id", batch_id}, {"segments", segments}, {"paused", false}};
    write_selection();
    EXPECT_EQ(save().kind, Kind::value) << save().envelope().dump();
  }

  // Submits and finishes the segment's task and records it in the draft as the page does.
  std::string finish_segment(std::size_t index, std::optional<ResultFault> fault = std::nullopt,
                             const std::string& status = "completed") {
    // Saves first, because a test may have changed the request id in memory alone, where the
    // command can't see it.
    EXPECT_EQ(save().kind, Kind::value);
    // A reference, so the task written below lands in the draft itself and the second save stores
    // it for cache().
    json& segment = draft["batch"]["segments"][index];
    const ojson started =
        value_of(call("submit_replacement_video", {{"projectId", project},
                                                   {"requestId", segment["request"]["id"]},
                                                   {"duration", 8},
                                                   {"expectedPrice", 160},
                                                   {"token", session.token}}));
    const std::string task = started.at("id").get<std::string>();
    if (fault)
      sim::queue_result_fault(core.cloud, task, *fault);
    follow(task);
    segment["task"] = {{"id", task}, {"status", status}};
    EXPECT_EQ(save().kind, Kind::value);
    return task;
  }
  // An empty batch stands for the fixture's own, so a test names a batch just when it means a
  // wrong one.
  app::Outcome cache(std::uint64_t index, const std::string& batch = "") {
    return call("cache_replacement_segment", {{"projectId", project},
                                              {"batchId", batch.empty() ? batch_id : batch},
                                              {"index", index},
                                              {"token", session.token}});
  }
  fs::path batch_folder() { return folder() / ("batch-" + batch_id); }
  // The task id is part of the name, so a segment generated again gets a piece of its own and
  // can't be mistaken for the old one.
  fs::path piece(const std::string& task) { return batch_folder() / ("part-" + task + "-v2.mp4"); }

  // Initialised before the constructor's body runs, which puts it into the draft.
  std::string batch_id = new_id();
};

TEST_F(SegmentResults, APieceHoldsExactlyTheSegment) {
  const std::string task = finish_segment(0);
  ASSERT_EQ(value_of(cache(0)), nullptr);
  // 8 s at 24 fps are 192 frames. The piece is silent although source.mp4 has sound.
  EXPECT_EQ(probe_video(piece(task)), (VideoFacts{kWidth, kHeight, 192, "24/1"}));
  EXPECT_FALSE(probe_sound_seconds(piece(task)));
  EXPECT_FALSE(has_temporary(batch_folder()));

  // A piece with content is kept, even damaged; an empty one is made again.
  write_file(piece(task), "damaged");
  ASSERT_EQ(value_of(cache(0)), nullptr);
  // Still one fetch: content alone marks the piece as done, without a look at whether it plays.
  EXPECT_EQ(fetches(task), 1u);
  EXPECT_EQ(files::read_file(piece(task)), "damaged");
  write_file(piece(task), "");
  ASSERT_EQ(value_of(cache(0)), nullptr);
  EXPECT_EQ(fetches(task), 2u);
  EXPECT_EQ(probe_video(piece(task))->frames, 192u);

  // A result one frame short is held on its last frame; one without picture makes no piece.
  const std::string short_task = finish_segment(1, ResultFault::short_by_one);
  ASSERT_EQ(value_of(cache(1)), nullptr);
  EXPECT_EQ(probe_video(piece(short_task)), (VideoFacts{kWidth, kHeight, 192, "24/1"}));
  // Dropping the task and its request id makes the next submission a new one; finish_segment()
  // saves the change before it submits.
  draft["batch"]["segments"][1].erase("task");
  draft["batch"]["segments"][1]["request"]["id"] = new_id();
  const std::string blind = finish_segment(1, ResultFault::no_picture);
  expect_error(cache(1), "无法对齐成片画面，请重试", "error");
  EXPECT_FALSE(fs::exists(piece(blind)));
  EXPECT_FALSE(has_temporary(batch_folder()));
}

TEST_F(SegmentResults, RefusalsBeforeAnyFetch) {
  // Segment 0 is finished and could be cached, while segment 1 has no task yet. Each refusal in
  // the table therefore comes from the change to the draft or from the index.
  const std::string task = finish_segment(0);
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    std::uint64_t index;
    std::string message;
    std::string code;
  };
  const Case cases[] = {
      {"running", [](json& d) { d["batch"]["segments"][0]["task"]["status"] = "running"; }, 0,
       "成片正在生成", "error"},
      {"failed", [](json& d) { d["batch"]["segments"][0]["task"]["status"] = "failed"; }, 0,
       "成片正在生成", "error"},
      {"no task", [](json&) {}, 1, "成片正在生成", "error"},
      {"past the last segment", [](json&) {}, 2, "成片素材不存在", "not_found"},
      {"no draft", [](json& d) { d = nullptr; }, 0, "当前项目没有这条生成记录", "not_found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json changed = draft;
    c.change(changed);
    // Written straight to the project's row instead of through save(); a null draft is passed as
    // no value, not as the text "null".
    rows.set(project, "replacement_draft = ?",
             changed.is_null() ? std::nullopt : std::optional(dump_json(changed)));
    expect_error(cache(c.index), c.message, c.code);
  }
  rows.set(project, "replacement_draft = ?", dump_json(draft));
  // An id of the right form that names no batch and a text that is no id get different messages,
  // though both carry not_found.
  expect_error(cache(0, new_id()), "当前项目没有这条生成记录", "not_found");
  expect_error(cache(0, "batch"), "视频换人任务不存在", "not_found");
  EXPECT_EQ(fetches(task), 0u);
}

// The fetch runs without FILES; a batch replaced meanwhile gets nothing written into it.
TEST_F(SegmentResults, ABatchReplacedDuringTheFetch) {
  const std::string task = finish_segment(0);
  std::promise<void> arrived;
  std::promise<void> answer;
  // The handler keeps a copy of this; a shared_future can be copied, a plain future can't.
  std::shared_future<void> answer_gate = answer.get_future().share();
  const std::string bytes =
      *files::read_file(core.cloud.data_dir() / "replacement" / (task + "-result.mp4"));
  core.cloud.route("GET", "/videos/task/" + task + "/file",
                   [&arrived, answer_gate, bytes](const sim::SimRequest&) {
                     // A promise can be set once; a second request for the file would throw here.
                     arrived.set_value();
                     answer_gate.wait();
                     sim::SimReply reply;
                     reply.body = bytes;
                     reply.content_type = "video/mp4";
                     return reply;
                   });
  std::optional<app::Outcome> outcome;
  std::thread caching([&] { outcome = cache(0); });
  // Waits until the fetch is under way; an earlier try could find the lock free simply because
  // cache() hadn't started.
  arrived.get_future().wait();
  {
    auto files = replacement::FILES().try_acquire();
    EXPECT_TRUE(files) << "FILES is free during the fetch";
  }
  draft.erase("batch");
  ASSERT_EQ(save().kind, Kind::value);
  EXPECT_FALSE(fs::exists(batch_folder()));
  // The reply goes out after the batch has been removed, or the piece could be written while the
  // batch still exists.
  answer.set_value();
  // The thread writes outcome, so it may be read after the join and not before.
  caching.join();
  expect_error(*outcome, "当前项目没有这条生成记录", "not_found");
  EXPECT_FALSE(fs::exists(batch_folder()));
}

TEST(EncodeResultSegment, CutsHoldsAndScales) {
  TempFolder temp;
  const fs::path ramp = temp.path() / "ramp.mp4";
  // 30 s at 24 fps whose grey level tells the frame: 20 + frame mod 200.
  run_ffmpeg({"-y", "-f", "lavfi", "-i",
              "nullsrc=s=64x36:r=24:d=30,geq=lum='20+mod(N,200)':cb=128:cr=128", "-c:v", "libx264",
              "-preset", "ultrafast", "-qp", "0", "-pix_fmt", "yuv420p", ramp.string()});
  ScopedEnv ffmpeg{"FFMPEG_PATH", "/usr/bin/ffmpeg"};
  struct Case {
    const char* name;
    std::uint32_t start, count;
    std::uint32_t last_shown;  // the frame of the input the output ends on
  };
  // The last frame shown is start + count - 1, held to 719, the last of the 30 × 24 = 720 frames:
  // 500 + 140 - 1 is 639, while 700 + 30 - 1 is 729 and becomes 719.
  const Case cases[] = {
      {"from the start", 0, 48, 47},
      {"a whole second in", 480, 24, 503},
      {"20 s and 20 frames in", 500, 140, 639},
      {"past the end: the last frame held", 700, 30, 719},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = temp.path() / (std::string(c.name) + ".mp4");
    replacement::encode_result_segment(ramp, out, 32, 18, c.start, c.count);
    EXPECT_EQ(probe_video(out), (VideoFacts{32, 18, c.count, "24/1"}));
    // Both levels are read through the same conversion and can be compared directly; halving the
    // size leaves the mean of an evenly grey picture as it was.
    EXPECT_NEAR(picture_level(out, 0), picture_level(ramp, c.start), 1);
    EXPECT_NEAR(picture_level(out, c.count - 1), picture_level(ramp, c.last_shown), 1);
  }
  // Input that holds no picture, and an output without a folder, make nothing.
  const fs::path noise = temp.path() / "noise.mp4";
  run_ffmpeg({"-y", "-f", "lavfi", "-i", "sine=d=2", "-c:a", "aac", noise.string()});
  const fs::path out = temp.path() / "none.mp4";
  for (const auto& [input, output] : {std::pair{noise, out}, std::pair{ramp, fs::path("x.mp4")}}) {
    try {
      replacement::encode_result_segment(input, output, 32, 18, 0, 24);
      // Reached when the encoder returns without throwing, which has to count as a failure.
      ADD_FAILURE() << "encoded";
    } catch (const AppError& e) {
      EXPECT_EQ(e.message(), "无法对齐成片画面，请重试");
    }
  }
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(has_temporary(temp.path()));
}

}  // namespace
}  // namespace kivo::testkit
