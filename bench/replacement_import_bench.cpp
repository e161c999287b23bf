// Video replacement's reference import and frame preview, each beside the FFmpeg run a user would
// make instead, in the same process:
//   BM_ImportOneMinute1080p  import_replacement_video of a 60 s 1920×1080 clip through the
//     dispatcher (picker answered at once, the real worker of the build) against the same
//     normalising FFmpeg run alone. import_s, normalise_s, x_normalise = import over normalise;
//     files_held_s how long FILES was held, seen from another thread that keeps trying it.
//   BM_FrameNearTheEnd  replacement_frame through the dispatcher on frames of the last two
//     minutes of a 10-minute working-form clip, against FFmpeg's own exact seek to the frame's
//     time with the same output. p50_ms/p95_ms each, x_p50 ours over FFmpeg's.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "files_held.hpp"
#include "services/replacement/clip/frames.hpp"
#include "services/replacement/clip/import.hpp"
#include "services/replacement/ffmpeg/runs.hpp"
#include "support/ids.hpp"
#include "testkit/command_harness.hpp"
#include "testkit/model_fixture.hpp"
#include "testkit/project_rows.hpp"
#include "testkit/replacement_drafts.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double percentile(std::vector<double> values, double p) {
  std::ranges::sort(values);
  const auto at = static_cast<std::size_t>(std::lround(p * static_cast<double>(values.size() - 1)));
  return values[at];
}

// A temporary folder with FFmpeg pointed at Debian's copy and the harness's platform set up for
// the build's model.
struct Bench {
  Bench() {
    ::setenv("FFMPEG_PATH", "/usr/bin/ffmpeg", 1);
    core.platform.resources_dir = testkit::built_resources();
    core.platform.cache_dir = core.root() / "cache";
    fs::create_directories(media);
  }
  ~Bench() { ::unsetenv("FFMPEG_PATH"); }

  testkit::CommandHarness core;
  testkit::Session session = core.open_account();
  fs::path media = core.root() / "media";
};

void BM_ImportOneMinute1080p(benchmark::State& state) {
  Bench bench;
  const fs::path picked = bench.media / "one-minute.mp4";
  testkit::run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=60", "-f", "lavfi", "-i",
                       "sine=frequency=440:d=60", "-c:v", "libx264", "-preset", "veryfast",
                       "-pix_fmt", "yuv420p", "-c:a", "aac", "-movflags", "+faststart",
                       picked.string()});
  for (auto _ : state) {
    const auto normalising = Clock::now();
    const auto alone = replacement::ffmpeg_output(
        replacement::normalize_command(picked, bench.media / "normalised.mp4"), std::nullopt);
    const double normalise_s = seconds_since(normalising);

    bench.core.platform.picked_files = {picked};
    bench::FilesHeld watch;
    const auto importing = Clock::now();
    const app::Outcome out = bench.core.call(bench.session, "import_replacement_video");
    const double import_s = seconds_since(importing);
    const double held_s = watch.stop();
    if (alone.exit_code != 0 || out.kind != app::Outcome::Kind::value) {
      state.SkipWithError(out.envelope().dump().c_str());
      return;
    }
    state.SetIterationTime(import_s);
    state.counters["import_s"] = import_s;
    state.counters["normalise_s"] = normalise_s;
    state.counters["x_normalise"] = import_s / normalise_s;
    state.counters["files_held_s"] = held_s;
  }
}

void BM_FrameNearTheEnd(benchmark::State& state) {
  constexpr std::uint32_t kFrames = 10 * 60 * 24;
  constexpr std::uint32_t kSamples = 40;
  Bench bench;
  const std::string clip_id = new_id();
  const fs::path folder = testkit::make_clip_folder(
      bench.core.root() / "accounts" / bench.session.user_id / "video-replacement", clip_id,
      kFrames);
  // The working form as the import writes it.
  testkit::run_ffmpeg({"-f",
                       "lavfi",
                       "-i",
                       "testsrc2=s=1280x720:r=24:d=600",
                       "-f",
                       "lavfi",
                       "-i",
                       "sine=frequency=440:d=600",
                       "-c:v",
                       "libx264",
                       "-preset",
                       "fast",
                       "-crf",
                       "16",
                       "-pix_fmt",
                       "yuv420p",
                       "-c:a",
                       "aac",
                       "-movflags",
                       "+faststart",
                       (folder / "source.mp4").string()});

  std::vector<std::uint32_t> frames;
  std::uint32_t seed = 12345;
  for (std::uint32_t i = 0; i < kSamples; ++i) {
    seed = seed * 1103515245u + 12345u;
    frames.push_back(kFrames - 1 - (seed >> 8) % (2 * 60 * 24));
  }
  for (auto _ : state) {
    std::vector<double> ours, ffmpeg;
    for (const std::uint32_t frame : frames) {
      const auto start = Clock::now();
      const app::Outcome out = bench.core.call(bench.session, "replacement_frame",
                                               {{"draftId", clip_id}, {"frame", frame}});
      ours.push_back(seconds_since(start) * 1000);
      if (out.kind != app::Outcome::Kind::bytes) {
        state.SkipWithError(out.envelope().dump().c_str());
        return;
      }

      media::Command exact("/usr/bin/ffmpeg");
      exact.args({"-hide_banner", "-nostdin", "-loglevel", "error", "-ss"})
          .arg(std::to_string(frame / 24.0))
          .input(folder / "source.mp4")
          .args({"-an", "-vf", "scale='min(iw,960)':-2", "-frames:v", "1", "-q:v", "3", "-f",
                 "image2pipe", "-vcodec", "mjpeg", "pipe:1"});
      const auto reference = Clock::now();
      const auto grabbed = replacement::ffmpeg_output(exact, 20s);
      ffmpeg.push_back(seconds_since(reference) * 1000);
      if (grabbed.exit_code != 0 || grabbed.stdout_data.empty()) {
        state.SkipWithError("FFmpeg's own frame grab failed");
        return;
      }
    }
    state.SetIterationTime(percentile(ours, 0.5) / 1000);
    state.counters["p50_ms"] = percentile(ours, 0.5);
    state.counters["p95_ms"] = percentile(ours, 0.95);
    state.counters["ffmpeg_p50_ms"] = percentile(ffmpeg, 0.5);
    state.counters["ffmpeg_p95_ms"] = percentile(ffmpeg, 0.95);
    state.counters["x_p50"] = percentile(ours, 0.5) / percentile(ffmpeg, 0.5);
  }
}

BENCHMARK(BM_ImportOneMinute1080p)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_FrameNearTheEnd)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kivo
