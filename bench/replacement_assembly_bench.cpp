// The assembly of a long replacement through the dispatcher, beside what bounds it in the same
// run:
//   BM_Assemble40Segments  assemble_replacement_video of a 200 s clip cut into 40 segments of
//     120 frames (320×180, 24 fps, the reference with sound), every piece cached: assemble_s.
//     timeout_s is the run's time-out (the film's whole seconds plus 120 s) and x_timeout the
//     share of it used. concat_s is a plain "ffmpeg -f concat -c copy" of the same pieces from
//     the same list, the join a user would run by hand, without the reference's sound; x_concat =
//     assemble over concat.
#include <benchmark/benchmark.h>

#include <chrono>

#include "child_run.hpp"
#include "services/replacement/results/segment.hpp"
#include "support/ids.hpp"
#include "testkit/command_harness.hpp"
#include "testkit/lavfi_video.hpp"
#include "testkit/project_rows.hpp"
#include "testkit/replacement_drafts.hpp"
#include "testkit/scoped_env.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kSegments = 40, kSegmentFrames = 120;
constexpr std::uint32_t kFrames = kSegments * kSegmentFrames;
constexpr std::uint32_t kWidth = 320, kHeight = 180;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_Assemble40Segments(benchmark::State& state) {
  testkit::ScopedEnv ffmpeg{"FFMPEG_PATH", "/usr/bin/ffmpeg"};
  testkit::CommandHarness core;
  const testkit::Session session = core.open_account();
  const Workspace workspace = *core.state().workspace(*Uuid::parse(session.id));
  testkit::ProjectRows rows(*workspace.pool);
  const std::string project = rows.project("replacement", "长片");

  const std::string clip_id = new_id();
  const fs::path folder = workspace.video_replacement_dir / clip_id;
  json clip = testkit::clip_json(clip_id, kFrames);
  clip["width"] = kWidth;
  clip["height"] = kHeight;
  testkit::write_file(folder / "clip.json", dump_json(clip));
  testkit::make_video(
      folder / "source.mp4",
      {.width = kWidth, .height = kHeight, .fps = 24, .seconds = kFrames / 24.0, .sound = true});
  const std::string batch_id = new_id();
  const fs::path batch = folder / ("batch-" + batch_id);
  fs::create_directories(batch);
  json segments = json::array();
  json tasks = json::array();
  for (std::uint32_t i = 0; i < kSegments; ++i) {
    const std::string task = new_id();
    const std::uint32_t start = i * kSegmentFrames;
    replacement::encode_result_segment(folder / "source.mp4", batch / ("part-" + task + "-v2.mp4"),
                                       kWidth, kHeight, start, kSegmentFrames);
    segments.push_back({{"start", start},
                        {"end", start + kSegmentFrames},
                        {"request", {{"id", new_id()}, {"duration", 5}, {"price", 100}}},
                        {"task", {{"id", task}, {"status", "completed"}}},
                        {"cachedTask", task}});
    tasks.push_back(task);
  }
  json draft = testkit::draft_json(clip_id, kFrames, {kFrames}, 15);
  draft["clip"] = clip;
  draft["batch"] = {{"id", batch_id}, {"segments", segments}, {"paused", true}};
  rows.set(project, "replacement_draft = ?", dump_json(draft));

  const double timeout_s = kFrames / 24 + 120;
  for (auto _ : state) {
    const auto started = Clock::now();
    const app::Outcome outcome = core.call(
        session, "assemble_replacement_video",
        {{"projectId", project}, {"batchId", batch_id}, {"resultId", new_id()}, {"tasks", tasks}});
    const double assemble_s = seconds_since(started);
    if (outcome.kind != app::Outcome::Kind::value || outcome.value != kFrames) {
      state.SkipWithError("the assembly failed");
      return;
    }

    const auto concat_started = Clock::now();
    const bench::ChildRun plain =
        bench::run_child({"/usr/bin/ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y",
                          "-f", "concat", "-safe", "0", "-i", (batch / "concat.txt").string(), "-c",
                          "copy", (core.root() / "plain.mp4").string()},
                         core.root());
    const double concat_s = seconds_since(concat_started);
    if (plain.exit_code != 0) {
      state.SkipWithError("the plain join failed");
      return;
    }
    state.SetIterationTime(assemble_s);
    state.counters["assemble_s"] = assemble_s;
    state.counters["timeout_s"] = timeout_s;
    state.counters["x_timeout"] = assemble_s / timeout_s;
    state.counters["concat_s"] = concat_s;
    state.counters["x_concat"] = assemble_s / concat_s;
  }
}
BENCHMARK(BM_Assemble40Segments)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace kivo
