/*
 * Drives the prepare_replacement_video command through the dispatcher and checks its answer, the
 * files left in the clip folder and the progress events. Shell scripts play the worker and copy in
 * depth references encoded once for the suite, so each case decides exactly what the checks find.
 * The tests pin an order of steps: the busy lock comes before the wait for FILES, earlier outputs
 * go only after that wait, and depth.mp4 is checked once the worker has ended. The concurrency
 * tests hold a command at a named pipe or at FILES and look at the folder and at a second caller
 * meanwhile.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include "runtime/unique_fd.hpp"
#include "services/replacement/files/locks.hpp"
#include "support/files.hpp"
#include "testkit/command_harness.hpp"
#include "testkit/eventually.hpp"
#include "testkit/lavfi_video.hpp"
#include "testkit/model_fixture.hpp"
#include "testkit/project_rows.hpp"
#include "testkit/replacement_drafts.hpp"
#include "testkit/scoped_env.hpp"

namespace kivo::testkit {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Already in the lower-case, hyphenated form that progress events carry, so a test can build the
// event name from it directly.
constexpr const char* kOperation = "9f0c2b1e-7d3a-4c5b-8e6f-1a2b3c4d5e6f";
// The tests compare these messages whole, so a new wording in the service has to be repeated here.
constexpr const char* kBusy = "正在处理另一个灰度参考视频，请稍后重试";
// Also the answer to an empty depth.mp4, not just to one over the limit.
constexpr const char* kTooLarge = "灰度参考视频过大，请尝试更短的片段";
constexpr const char* kFailedCheck = "灰度参考视频画面校验失败，请重新生成灰度预览";
constexpr const char* kFileError = "无法读写视频换人素材，请检查可用磁盘空间和目录权限";
// Only a broken lock makes a call wait this long; a passing test never does.
constexpr auto kStuck = 120s;

// The order matters: present() walks this list, and its result is compared with lists written in
// the same order.
const std::vector<std::string> kOutputs = {"depth.mp4", "depth-mini.mp4", "track-positions.json"};

// One shot covering the whole clip. Its end has to equal the clip's frame count: 239 for a clip of
// 240 frames is refused as an invalid selection.
json marked(std::uint32_t frames) {
  return json::array({{{"end", frames}, {"marks", json::array({mark_json(0)})}}});
}

// The exact text selection.json must hold after rendering marked(frames) for one person. The tests
// compare bytes and not parsed JSON, so key order, the missing spaces and the box from
// mark_json(0) all have to agree.
std::string selection_for(std::uint32_t frames) {
  return R"({"numbered":false,"personCount":1,"shots":[{"end":)" + std::to_string(frames) +
         R"(,"marks":[{"box":[0.1,0.1,0.5,0.9],"frame":0,"person":1}]}]})";
}

// An unreadable file becomes an empty optional, so a comparison with the expected text simply
// fails and nothing missing is dereferenced.
std::optional<std::string> read_text(const fs::path& file) {
  const auto body = files::read_file(file);
  return body ? std::optional(*body) : std::nullopt;
}

// Depth references as a worker could leave them: H.264 at 30 fps of a given length.
class PreparedDepth {
 public:
  // The lengths are encoded once, as 150.mp4 and so on, because a case then needs only a copy. 150
  // and 451 frames are accepted for clips of 120 and 361 frames, 145 and 450 are too short for
  // them. A case that needs another length must add it here, or its cp finds no file.
  PreparedDepth() : folder_(fs::temp_directory_path() / ("kivo-depth-" + new_simple_id())) {
    fs::create_directories(folder_);
    for (const int frames : {150, 145, 451, 450})
      run_ffmpeg({"-y", "-f", "lavfi", "-i", "color=c=black:s=64x48:r=30", "-frames:v",
                  std::to_string(frames), "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                  "yuv420p", path(frames).string()});
  }
  // The overload with an error code keeps a failed clean-up from throwing out of the destructor,
  // which would end the test program.
  ~PreparedDepth() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  fs::path path(int frames) const { return folder_ / (std::to_string(frames) + ".mp4"); }

 private:
  fs::path folder_;
};

// Opens the named pipe the worker script waits on; blocks until the script has reached it.
void open_gate(const fs::path& gate) {
  const runtime::UniqueFd writer(::open(gate.c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(writer);
  // The newline completes the script's read; without it, read would return only at end of file and
  // with a failure status.
  ASSERT_EQ(::write(writer.get(), "go\n", 3), 3);
}

// The command through the dispatcher with shell scripts for the worker (run with MODE FOLDER
// RUNTIME FFMPEG in the clip folder) and Debian's FFmpeg for the checks.
class DepthRender : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The tests only copy from the prepared folder, so
  // they can share it.
  static void SetUpTestSuite() { prepared = new PreparedDepth; }
  static void TearDownTestSuite() { delete prepared; }

  // The platform has to point at the model's folders before the first command, because the worker
  // and the unpacked runtime are found through them.
  void SetUp() override {
    model.write_shell_runtime();
    core.platform.resources_dir = model.resources();
    core.platform.cache_dir = model.cache();
  }

  fs::path clips() const {
    return core.root() / "accounts" / session.user_id / "video-replacement";
  }
  // Follows the current clip_id, so a test that assigns a new id first gets a fresh folder.
  fs::path clip_folder(std::uint32_t frames) { return make_clip_folder(clips(), clip_id, frames); }
  void worker(const std::string& script) { model.write_worker(script); }
  // A worker that leaves the prepared reference of that many frames as depth.mp4.
  std::string copies(int frames) const {
    // The relative name works because the worker runs in the clip folder.
    return "cp '" + prepared->path(frames).string() + "' depth.mp4\n";
  }

  // The person count and operation id are passed as json so that cases can hand over values the
  // command must turn down. An empty id stands for the fixture's own clip.
  app::Outcome render(const json& shots, json person_count = 1, json operation = kOperation,
                      const std::string& id = "") {
    return core.call(session, "prepare_replacement_video",
                     {{"draftId", id.empty() ? clip_id : id},
                      {"shots", shots},
                      {"personCount", person_count},
                      {"operationId", operation}});
  }
  // What an earlier render left behind.
  static void leave_earlier_render(const fs::path& folder) {
    // The scripts never write this word, so finding it again proves that a file was left alone.
    for (const std::string& name : kOutputs)
      write_file(folder / name, "earlier");
    write_file(folder / "selection.json", "earlier");
  }
  static std::vector<std::string> present(const fs::path& folder) {
    std::vector<std::string> out;
    for (const std::string& name : kOutputs) {
      if (fs::exists(folder / name))
        out.push_back(name);
    }
    return out;
  }

  // Static because gtest builds a new fixture object for each test, while the suite's set-up runs
  // without one.
  static inline PreparedDepth* prepared = nullptr;
  ScopedEnv ffmpeg{"FFMPEG_PATH", "/usr/bin/ffmpeg"};
  ModelFixture model;
  CommandHarness core;
  // Members are initialised in the order of declaration, so this has to stay below core, which
  // opens the account.
  Session session = core.open_account();
  std::string clip_id = new_id();
};

TEST_F(DepthRender, RefusedBeforeTheWorkerRuns) {
  const fs::path folder = clip_folder(240);
  leave_earlier_render(folder);
  const std::string damaged = new_id();
  // The record is damaged by naming the key frames twice, although both values agree.
  write_file(clips() / damaged / "clip.json", R"({"frames":240,"frames":240})");
  worker("echo ran > ran\n");

  struct Case {
    const char* name;
    std::string clip;
    json shots;
    json people;
    json operation;
    ojson error;
  };
  const auto error = [](const char* message, const char* code = "error") {
    return ojson{{"message", message}, {"code", code}};
  };
  // The cases differ from a valid call in one point each. In the last, the shots do cover the
  // clip, ending at 100 and 240, but hold no mark, which has a message of its own apart from the
  // one for invalid selections.
  const Case cases[] = {
      {"clip id no UUID", "../" + clip_id, marked(240), 1, kOperation,
       error("视频换人任务不存在", "not_found")},
      {"clip folder without its record", new_id(), marked(240), 1, kOperation,
       error("本地参考视频已丢失，请重新选择", "not_found")},
      {"operation id no UUID", clip_id, marked(240), 1, "render-1",
       error("视频换人任务不存在", "not_found")},
      {"clip record damaged", damaged, marked(240), 1, kOperation,
       error("参考视频信息损坏，请重新选择")},
      {"shots short of the clip", clip_id, marked(239), 1, kOperation,
       error("人物选择或镜头分界无效，请重新标记")},
      {"six people", clip_id, marked(240), 6, kOperation,
       error("人物选择或镜头分界无效，请重新标记")},
      {"a person beyond the count", clip_id,
       json::array(
           {{{"end", 240}, {"marks", {{{"frame", 0}, {"person", 2}, {"box", {0, 0, 1, 1}}}}}}}),
       1, kOperation, error("人物选择或镜头分界无效，请重新标记")},
      {"nothing marked", clip_id,
       json::array(
           {{{"end", 100}, {"marks", json::array()}}, {{"end", 240}, {"marks", json::array()}}}),
       1, kOperation, error("请先框选需要更换的人物")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const app::Outcome out = render(c.shots, c.people, c.operation, c.clip);
    EXPECT_EQ(out.kind, app::Outcome::Kind::error);
    EXPECT_EQ(out.error, c.error);
    EXPECT_EQ(present(folder), kOutputs);
    EXPECT_EQ(read_text(folder / "selection.json"), "earlier");
  }
  // The script would have created this file in its working folder, so its absence shows that the
  // worker was not started for this clip.
  EXPECT_FALSE(fs::exists(folder / "ran"));
}

// Missing or wrongly typed arguments end as a refusal, whereas well-formed but unusable values,
// such as six people, come back as an error with a code. A count of -1 already falls on this side.
TEST_F(DepthRender, MalformedArgumentsAreRefusedByTheDispatcher) {
  clip_folder(240);
  const json box_of_three =
      json::array({{{"end", 240}, {"marks", {{{"frame", 0}, {"box", {0, 0, 1}}}}}}});
  struct Case {
    const char* name;
    json arguments;
    const char* key;  // the argument the refusal names
  };
  const Case cases[] = {
      {"no shots",
       {{"draftId", clip_id}, {"personCount", 1}, {"operationId", kOperation}},
       "shots"},
      {"a mark's box of three",
       {{"draftId", clip_id},
        {"shots", box_of_three},
        {"personCount", 1},
        {"operationId", kOperation}},
       "shots"},
      {"negative person count",
       {{"draftId", clip_id},
        {"shots", marked(240)},
        {"personCount", -1},
        {"operationId", kOperation}},
       "personCount"},
      {"operation id a number",
       {{"draftId", clip_id}, {"shots", marked(240)}, {"personCount", 1}, {"operationId", 7}},
       "operationId"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const app::Outcome out = core.call(session, "prepare_replacement_video", c.arguments);
    EXPECT_EQ(out.kind, app::Outcome::Kind::refusal) << out.envelope().dump();
    // The wording is free, but the text has to name the argument at fault.
    EXPECT_NE(out.text.find(c.key), std::string::npos) << out.text;
  }
}

// The three earlier outputs are in place before each run, so the files left show two removals: old
// outputs go before the worker writes, and a depth.mp4 that fails a check goes afterwards, while
// the files beside it stay.
TEST_F(DepthRender, WhatTheChecksMakeOfTheWorkersOutput) {
  // Without the execute bit the program cannot be started at all, which has another message than a
  // check that ran and failed.
  const fs::path not_a_program = model.root() / "ffmpeg-without-execute-bit";
  write_file(not_a_program, "#!/bin/sh\nexit 0\n");
  struct Case {
    const char* name;
    std::uint32_t frames;
    std::string script;
    std::optional<std::string> message;  // none: the render succeeds
    std::vector<std::string> left;       // the outputs in the folder afterwards
    const char* ffmpeg = "/usr/bin/ffmpeg";
  };
  const std::vector<std::string> nothing;
  const std::vector<std::string> all = kOutputs;
  const std::vector<std::string> beside = {"depth-mini.mp4", "track-positions.json"};
  const std::string others = "echo mini > depth-mini.mp4\necho '[]' > track-positions.json\n";
  // Four clip frames make five reference frames: 120 give 150, 121 give 151.25 and so 152, and for
  // 361, at 451.25, 451 passes but 450 does not. The size limit is 16 * 1024 * 1024 = 16777216
  // bytes, which is itself still allowed. It holds at 240 frames but not at 361. A file made by
  // truncate is all zeros, so failing the picture check proves that it got past the size check.
  const Case cases[] = {
      {"exact timing for 120 frames", 120, copies(150) + others, std::nullopt, all},
      {"150 packets for 121 frames: two short of 152", 121, copies(150) + others, kFailedCheck,
       beside},
      {"the frame count for 361 frames", 361, copies(451) + others, std::nullopt, all},
      {"five frames short", 120, copies(145) + others, kFailedCheck, beside},
      {"one frame short of a long clip", 361, copies(450) + others, kFailedCheck, beside},
      {"the worker's own error",
       240,
       "echo '[]' > track-positions.json\necho '{\"error\":\"测试：渲染失败\"}'\nexit 1\n",
       "测试：渲染失败",
       {"track-positions.json"}},
      {"no depth.mp4", 240, others, kFileError, beside},
      {"an empty one", 240, ": > depth.mp4\n" + others, kTooLarge, beside},
      {"one byte over 16 MiB", 240, "truncate -s 16777217 depth.mp4\n" + others, kTooLarge, beside},
      {"exactly 16 MiB goes on to the picture check", 240,
       "truncate -s 16777216 depth.mp4\n" + others, kFailedCheck, beside},
      {"no size limit above 360 frames", 361, "truncate -s 16777217 depth.mp4\n" + others,
       kFailedCheck, beside},
      {"the check cannot start FFmpeg", 120, copies(150) + others, "无法启动视频处理组件", beside,
       not_a_program.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new clip for each case keeps files of the previous one out of the list of what is left.
    clip_id = new_id();
    const fs::path folder = clip_folder(c.frames);
    leave_earlier_render(folder);
    worker(c.script);
    // The scripts here do not call FFmpeg themselves, so this path is met only by the check after
    // the worker.
    const ScopedEnv ffmpeg_for_the_check("FFMPEG_PATH", c.ffmpeg);
    const app::Outcome out = render(marked(c.frames));
    if (c.message)
      EXPECT_EQ(out.error, (ojson{{"message", *c.message}, {"code", "error"}}));
    else
      EXPECT_EQ(value_of(out), nullptr);
    EXPECT_EQ(present(folder), c.left);
    // Holds for the failed cases too, so the selection is stored whatever becomes of the worker's
    // output.
    EXPECT_EQ(read_text(folder / "selection.json"), selection_for(c.frames));
  }
}

// The id goes in as upper case without hyphens, and the events must still carry the form of
// kOperation. The line that is no record is skipped: it neither makes an event nor fails the
// render.
TEST_F(DepthRender, ProgressGoesOutUnderTheCanonicalOperationId) {
  clip_folder(120);
  worker(R"(echo '{"stage":"loading","frames":0,"total":120}'
echo 'not a record'
echo '{"stage":"encoding","frames":150,"total":150}'
)" + copies(150));
  ASSERT_EQ(value_of(render(marked(120), 1, "9F0C2B1E7D3A4C5B8E6F1A2B3C4D5E6F")), nullptr);
  const std::string event = std::string("video-replacement-progress-") + kOperation;
  using Event = std::pair<std::string, ojson>;
  EXPECT_EQ(core.platform.events,
            (std::vector<Event>{
                {event, {{"stage", "loading"}, {"frames", 0}, {"total", 120}}},
                {event, {{"stage", "encoding"}, {"frames", 150}, {"total", 150}}},
            }));
}

// The busy lock is not tied to a clip, so a second render is turned down both for the same clip
// and for another one.
TEST_F(DepthRender, ASecondRenderIsRefusedAtOnceWhileOneRuns) {
  const fs::path folder = clip_folder(120);
  const fs::path gate = model.root() / "gate";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  worker(R"(echo '{"stage":"loading","frames":0,"total":120}'
echo '[]' > track-positions.json
read go < ')" +
         gate.string() + "'\n" + copies(150));
  auto first = std::async(std::launch::async, [&] { return render(marked(120)); });
  // The event proves that the first render's worker is running. From there it can only go on once
  // the gate opens, so the lock stays held during the loop.
  ASSERT_TRUE(eventually([&] { return core.platform.event_count() == 1; }, kStuck));

  const std::string other = new_id();
  make_clip_folder(clips(), other, 120);
  for (const std::string& id : {clip_id, other}) {
    SCOPED_TRACE(id);
    auto second =
        std::async(std::launch::async, [&] { return render(marked(120), 1, kOperation, id); });
    // Asked before get(), because the refusal has to arrive while the first render is still held
    // at the gate.
    ASSERT_EQ(second.wait_for(kStuck), std::future_status::ready);
    EXPECT_EQ(second.get().error, (ojson{{"message", kBusy}, {"code", "error"}}));
  }
  // Being refused must not clear anything: the running render's partial output and selection are
  // untouched.
  EXPECT_TRUE(fs::exists(folder / "track-positions.json"));
  EXPECT_EQ(read_text(folder / "selection.json"), selection_for(120));

  open_gate(gate);
  EXPECT_EQ(value_of(first.get()), nullptr);
  EXPECT_EQ(present(folder), (std::vector<std::string>{"depth.mp4", "track-positions.json"}));
  worker(copies(150));
  EXPECT_EQ(value_of(render(marked(120))), nullptr) << "the lock is free again";
}

// The test holds FILES itself, so the first render stops before its worker starts. The second is
// still refused and does not queue, which shows that the busy lock is taken ahead of FILES.
TEST_F(DepthRender, ASecondRenderIsRefusedWhileTheFirstStillWaitsForFiles) {
  clip_folder(120);
  worker(copies(150));
  std::optional files = replacement::FILES().acquire();
  auto first = std::async(std::launch::async, [&] { return render(marked(120)); });
  ASSERT_TRUE(eventually([] { return replacement::FILES().waiter_count() == 1; }, kStuck));
  auto second = std::async(std::launch::async, [&] { return render(marked(120)); });
  ASSERT_EQ(second.wait_for(kStuck), std::future_status::ready);
  EXPECT_EQ(second.get().error, (ojson{{"message", kBusy}, {"code", "error"}}));
  // Giving up FILES lets the waiting render run to its end.
  files.reset();
  EXPECT_EQ(value_of(first.get()), nullptr);
}

TEST_F(DepthRender, WaitsForAnImportHoldingFiles) {
  const fs::path folder = clip_folder(120);
  leave_earlier_render(folder);
  const fs::path gate = model.root() / "gate";
  const fs::path analysing = model.root() / "analysing";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  // One script serves both commands. In analyze mode it reports through a file that it has
  // started, waits at the gate and writes the clip record; otherwise it delivers the reference at
  // once.
  worker(R"(if [ "$1" = analyze ]; then
  : > ')" +
         analysing.string() + R"('
  read go < ')" +
         gate.string() + R"('
  echo '{"frames":120,"width":320,"height":180,"cuts":[0]}' > clip.json
  exit 0
fi
)" + copies(150));
  const fs::path picked = core.root() / "picked.mp4";
  // Five seconds for the 120 frames that the script reports.
  make_video(picked, {.seconds = 5, .sound = false});
  core.platform.picked_files = {picked};

  auto import = std::async(std::launch::async,
                           [&] { return core.call(session, "import_replacement_video"); });
  ASSERT_TRUE(eventually([&] { return fs::exists(analysing); }, kStuck));
  auto rendering = std::async(std::launch::async, [&] { return render(marked(120)); });
  // One waiter means the render has reached FILES, which the import holds while its analysis waits
  // at the gate.
  ASSERT_TRUE(eventually([] { return replacement::FILES().waiter_count() == 1; }, kStuck));
  // Waiting, it has touched nothing of the earlier render.
  EXPECT_EQ(present(folder), kOutputs);
  EXPECT_EQ(read_text(folder / "selection.json"), "earlier");
  EXPECT_EQ(rendering.wait_for(0s), std::future_status::timeout);

  open_gate(gate);
  EXPECT_EQ(value_of(import.get()).at("frames"), 120);
  EXPECT_EQ(value_of(rendering.get()), nullptr);
  // Now the earlier render is cleared: this script writes only depth.mp4, so the other two old
  // outputs must be gone.
  EXPECT_EQ(present(folder), (std::vector<std::string>{"depth.mp4"}));
  EXPECT_EQ(read_text(folder / "selection.json"), selection_for(120));
}

}  // namespace
}  // namespace kivo::testkit
