/*
 * Runs short shell scripts in place of the model's worker and checks how run_worker turns their
 * output, exit status and silence into progress events or an app error. SetUp prepares the fake
 * runtime and the clip folder, so a test has just to call run, which writes the script and then
 * stays in run_worker until the run is over. The outcome is read back from the events the fake
 * platform collected and from files the script left in the folder. Tests of the silence limits
 * lower the shared settings before the run, because SetUp raises both limits to 120 s.
 */
#include "services/replacement/model/worker.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "runtime/unique_fd.hpp"
#include "support/files.hpp"
#include "testkit/eventually.hpp"
#include "testkit/expect_app_error.hpp"
#include "testkit/fake_platform.hpp"
#include "testkit/model_fixture.hpp"
#include "testkit/replacement_drafts.hpp"
#include "testkit/scoped_settings.hpp"

namespace kivo::replacement {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::expect_app_error;

constexpr const char* kEvent = "video-replacement-progress-op";
constexpr const char* kGeneric = "本地模型处理失败，请检查素材后重试";
constexpr const char* kTimedOut = "本地处理超时，请重新尝试或选择更短的片段";

// Reads the state letter from /proc. The process name stands in brackets and may itself hold
// spaces or brackets, so the search is for the last one: in "41 (a) b) Z 1" the letter two places
// after it is Z. A zombie counts as gone, since a killed process keeps its entry until its parent
// collects it.
bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line))
    return true;
  return line.substr(line.rfind(')') + 2, 1) == "Z";
}

// Worker scripts are shell scripts run by the fixture's launcher, with the worker's arguments
// MODE FOLDER RUNTIME FFMPEG.
class Worker : public ::testing::Test {
 protected:
  void SetUp() override {
    model.write_shell_runtime();
    platform.resources_dir = model.resources();
    platform.cache_dir = model.cache();
    fs::create_directories(folder);
    // Only the tests of the limits rely on them; a loaded machine must not end the others' runs.
    settings->replacement.analyze_silence_limit = 120s;
    settings->replacement.render_silence_limit = 120s;
  }

  void run(std::string_view script, std::string_view mode = "render",
           std::optional<std::string> event = kEvent) {
    // The script must be on disk before the worker starts, and a later call in the same test
    // replaces it.
    model.write_worker(script);
    run_worker(platform, mode, folder, event);
  }
  void fails(std::string_view script, std::string_view message) {
    expect_app_error([&] { run(script); }, message, "error");
  }
  std::vector<ojson> payloads() const {
    std::vector<ojson> out;
    for (const auto& [name, payload] : platform.events) {
      EXPECT_EQ(name, kEvent);
      out.push_back(payload);
    }
    return out;
  }
  // The pid the script wrote into "pid" in its folder.
  pid_t written_pid() const {
    // The script runs beside the test, so the file may appear late; without the wait the read
    // could come back empty and be dereferenced.
    EXPECT_TRUE(testkit::eventually([&] { return fs::exists(folder / "pid"); }));
    return std::stoi(*files::read_file(folder / "pid"));
  }

  testkit::ScopedSettings settings;
  testkit::ModelFixture model;
  testkit::FakePlatform platform;
  // The space in the name shows that the path reaches the worker as one argument. The member
  // stands after model because its initialiser calls model.root().
  fs::path folder = model.root() / "clip folder";
};

TEST_F(Worker, StartsWithTheFixedCommandLine) {
  ::setenv("FFMPEG_PATH", "/usr/bin/ffmpeg", 1);
  ::setenv("OMP_NUM_THREADS", "64", 1);
  // Both variables are set before the run because the expected text depends on them: the given
  // FFmpeg path is passed on, while the 64 does not show up in the text the launcher records,
  // which ends in 4.
  run("exit 0", "analyze", std::nullopt);
  ::unsetenv("FFMPEG_PATH");
  ::unsetenv("OMP_NUM_THREADS");
  const fs::path interpreter = model.runtime_dir() / "python/bin/python3.12";
  EXPECT_EQ(*files::read_file(folder / "launch.txt"),
            interpreter.string() + "\n-I\n-B\n-X\nutf8\n" +
                (model.model_dir() / "worker.py").string() + "\nanalyze\n" + folder.string() +
                "\n" + model.runtime_dir().string() + "\n/usr/bin/ffmpeg\n" + folder.string() +
                "\nthreads;2\n4\n");
}

TEST_F(Worker, ForwardsProgressInOrderWhileItRuns) {
  // The worker stops after its first record until the test has seen it as an event.
  const fs::path gate = folder / "gate";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  // The gate has to be opened from a second thread, since run keeps this one busy until the worker
  // ends. The jthread joins when the test leaves its scope, so the captured gate path outlives its
  // use.
  std::jthread release([&] {
    EXPECT_TRUE(testkit::eventually([&] { return platform.event_count() == 1; }, 120s));
    // The record can arrive before the worker opens the gate; until it does, opening fails
    // instead of blocking, so a worker that never gets there cannot hang the test.
    runtime::UniqueFd writer;
    EXPECT_TRUE(testkit::eventually(
        [&] {
          writer.reset(::open(gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
          return static_cast<bool>(writer);
        },
        120s));
    EXPECT_EQ(::write(writer.get(), "go\n", 3), 3);
  });
  run(R"(echo '{"stage":"loading","frames":0,"total":10}'
read go < gate
printf '%s\r\n' '{"stage":"depth","frames":3,"total":10}'
echo 'plain text'
echo '{"stage":"depth","frames":-1,"total":10}'
echo '{"total":10,"stage":"encoding","frames":10,"extra":true}')");
  // Five lines follow the gate or precede it with a brace, but three become events: the line
  // ending in CR LF is accepted, while the plain text and the record with -1 frames are dropped.
  // The last record arrives with total first and an extra key, and leaves as stage, frames, total.
  EXPECT_EQ(payloads(), (std::vector<ojson>{
                            {{"stage", "loading"}, {"frames", 0}, {"total", 10}},
                            {{"stage", "depth"}, {"frames", 3}, {"total", 10}},
                            {{"stage", "encoding"}, {"frames", 10}, {"total", 10}},
                        }));
  // Comparing the dumped text pins the order of the keys as well as their values.
  EXPECT_EQ(dump_json(payloads()[1]), R"({"stage":"depth","frames":3,"total":10})");
}

TEST_F(Worker, WithoutAnEventNameProgressGoesNowhere) {
  run(R"(echo '{"stage":"analyzing","frames":3,"total":10}')", "analyze", std::nullopt);
  EXPECT_TRUE(platform.events.empty());
}

TEST_F(Worker, TheLastStatusRecordJudgesAFailure) {
  struct Case {
    const char* name;
    const char* script;
    std::optional<std::string> message;  // none: the run succeeds
  };
  // A valid progress record or plain text leaves an earlier error standing, while other JSON
  // replaces it. With frames 1 of 2 the message survives; with frames -1 the record is no valid
  // progress, so it counts as a status without a message and the generic text is shown. The exit
  // status comes first: after exit 0 even an error record does no harm.
  const Case cases[] = {
      {"error record then exit 1", R"(echo '{"error":"素材有误"}'; exit 1)", "素材有误"},
      {"cleared by a later status record",
       R"(echo '{"error":"素材有误"}'; echo '{"error":5}'; exit 1)", kGeneric},
      {"cleared by a JSON value that is no object",
       R"(echo '{"error":"素材有误"}'; echo 7; exit 1)", kGeneric},
      {"cleared by progress whose frames are -1",
       R"(echo '{"error":"素材有误"}'; echo '{"stage":"depth","frames":-1,"total":10}'; exit 1)",
       kGeneric},
      {"kept over progress and plain text",
       R"(echo '{"error":"素材有误"}'; echo '{"stage":"depth","frames":1,"total":2}'; echo 'x';)"
       R"( exit 1)",
       "素材有误"},
      {"the last of two errors", R"(echo '{"error":"一"}'; echo '{"error":"二"}'; exit 2)", "二"},
      {"an error record then exit 0", R"(echo '{"error":"素材有误"}'; exit 0)", std::nullopt},
      {"exit 1 without records", "exit 1", kGeneric},
      {"killed by a signal", "kill -KILL $$", kGeneric},
      {"a last line without a line end", R"(printf '{"error":"末行"}'; exit 1)", "末行"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.message)
      fails(c.script, *c.message);
    else
      EXPECT_NO_THROW(run(c.script));
  }
}

TEST_F(Worker, ALineThatIsNotUtf8OrTooLongEndsTheRun) {
  // The script exits with 0, so the two bytes that are not UTF-8 are enough to fail the run.
  fails(R"(printf '\377\376\n'; exit 0)", "本地视频处理已中断");
  // Output without line ends, which would otherwise be held whole until the worker ends.
  fails(R"(echo $$ > pid; yes | tr -d '\n')", "本地视频处理已中断");
  // The pid is that of the shell that started the endless pipeline, so the run must have ended it
  // and not merely stopped reading.
  EXPECT_TRUE(testkit::eventually([&] { return process_gone(written_pid()); }));
}

TEST_F(Worker, SilencePastTheLimitKillsTheWholeGroup) {
  settings->replacement.render_silence_limit = 200ms;
  // A child of the worker, as its FFmpeg would be, writes its pid and then sleeps.
  fails(R"(sh -c 'echo $$ > pid.tmp; mv pid.tmp pid; exec sleep 300' &
while [ ! -e pid ]; do :; done
echo '{"stage":"depth","frames":0,"total":1}'
wait)",
        kTimedOut);
  // The pid belongs to the grandchild: exec keeps it when sh turns into sleep. Killing the worker
  // alone would leave that sleep running for 300 s and fail this check. The script renames pid.tmp
  // to pid so that a reader finds the number complete.
  EXPECT_TRUE(testkit::eventually([&] { return process_gone(written_pid()); }));
}

TEST_F(Worker, ClosedOutputWhileRunningIsKilledAfterTheLimit) {
  settings->replacement.render_silence_limit = 200ms;
  // The redirect closes the worker's output while the process lives on under the same pid. The end
  // of output therefore does not count as the end of the run, and the silence limit still applies.
  fails(R"(echo $$ > pid; exec > /dev/null; exec sleep 300)", kTimedOut);
  EXPECT_TRUE(testkit::eventually([&] { return process_gone(written_pid()); }));
}

TEST_F(Worker, TheModeChoosesTheLimit) {
  struct Case {
    const char* mode;
    std::chrono::milliseconds analyze, render;
  };
  // The limit that should not apply is set to 1 h, so choosing the wrong one would let the script
  // sleep its full 300 s and exit without the expected error. The match is exact: "Render" with a
  // capital falls under the analyze limit.
  const Case cases[] = {
      {"render", 1h, 100ms},
      {"analyze", 100ms, 1h},
      {"Render", 100ms, 1h},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    settings->replacement.analyze_silence_limit = c.analyze;
    settings->replacement.render_silence_limit = c.render;
    expect_app_error([&] { run("exec sleep 300", c.mode); }, kTimedOut, "error");
  }
}

TEST_F(Worker, AnInterpreterThatCannotStart) {
  // The mode describes a regular file without an execute bit, so the interpreter is present but
  // cannot be started.
  model.write_runtime({{"python/bin/python3.12", testkit::kShellLauncher, 0100644}});
  expect_app_error([&] { run("exit 0"); }, "无法启动本地模型，请重新安装应用", "error");
}

}  // namespace
}  // namespace kivo::replacement
