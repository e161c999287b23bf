/*
 * Measures how much longer the export of a finished film takes than a bare ffmpeg stream copy of
 * the same segments. A fixture for each film length encodes one clip, copies it for every act, and
 * writes both the project's rows and the list file for the reference join. Each pass runs the
 * export, the reference, the probes and the join alone, one after the other, and the summed times
 * become counters, per run and as ratios.
 */
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "runtime/child_process.hpp"
#include "services/media/concat.hpp"
#include "services/media/ffmpeg.hpp"
#include "services/media/probe.hpp"
#include "services/video/film/join.hpp"
#include "support/files.hpp"
#include "testkit/project_rows.hpp"
#include "testkit/shot_rows.hpp"
#include "testkit/test_workspace.hpp"

namespace kivo::video {
namespace {

namespace fs = std::filesystem;

constexpr int kShotsPerAct = 5;

// A video project of ten or twenty acts, each one finished segment of fifteen seconds (854×480 at
// 24 fps with sound, as the service's smaller model makes them), all of one signature, so the
// join takes the stream-copy route.
struct FilmFixture {
  // FFMPEG_PATH is set to the same binary that reference_concat runs, since two different builds
  // would blur the ratio.
  explicit FilmFixture(int segments) {
    ::setenv("FFMPEG_PATH", "/usr/bin/ffmpeg", 1);
    const fs::path sample = ws.root() / "sample.mp4";
    // Encoding is the slow part of the setup, so it is done once and a film of twenty acts only
    // adds file copies.
    testkit::run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=854x480:r=24:d=15", "-f", "lavfi", "-i",
                         "sine=f=440:sample_rate=44100:d=15", "-c:v", "libx264", "-preset",
                         "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
                         sample.string()});
    testkit::ProjectRows rows(ws.pool());
    project = rows.project("video", "基准");
    fs::create_directories(ws.storage());
    for (int act = 0; act < segments; ++act) {
      std::vector<std::string> group;
      // Shot numbers run on across the acts: act 3 holds shots 15 to 19.
      for (int i = 0; i < kShotsPerAct; ++i)
        group.push_back(rows.shot(project, act * kShotsPerAct + i, act));
      const std::string key = testkit::storage_key("mp4");
      fs::copy_file(sample, ws.storage() / key);
      sources.push_back(ws.storage() / key);
      rows.segment(project, act, group, "done", key);
    }
    // The concat demuxer joins files in the order of this list, so it follows the acts.
    std::string list;
    for (const auto& source : sources)
      list += "file '" + source.string() + "'\n";
    (void)files::write_file(list_file, list);
  }

  // Members are initialised in the order they are declared, and the workspace and the paths below
  // are derived from ws, so it has to stay first.
  testkit::TestWorkspace ws;
  Workspace workspace = testkit::workspace_of(ws);
  std::string project;
  std::vector<fs::path> sources;
  fs::path list_file = ws.root() / "list.txt";
  fs::path reference_output = ws.root() / "reference.mp4";
  fs::path join_output = ws.root() / "joined.mp4";
};

FilmFixture& fixture(int segments) {
  static std::map<int, std::unique_ptr<FilmFixture>> made;
  // A new key yields an empty pointer, which marks the fixture as not built. If building throws,
  // it stays empty and the next call tries again.
  auto& instance = made[segments];
  if (!instance)
    instance = std::make_unique<FilmFixture>(segments);
  return *instance;
}

// What a user would type instead: one stream-copy join of the same files.
void reference_concat(const FilmFixture& f) {
  runtime::ChildOptions options;
  options.program = "/usr/bin/ffmpeg";
  // With -safe 0 the demuxer accepts the absolute paths in the list, and -y lets later passes
  // overwrite the output of the first.
  options.args = {"-hide_banner",
                  "-nostdin",
                  "-loglevel",
                  "error",
                  "-y",
                  "-f",
                  "concat",
                  "-safe",
                  "0",
                  "-i",
                  f.list_file.string(),
                  "-c",
                  "copy",
                  f.reference_output.string()};
  // A failed join must stop the benchmark, or its short run would pass for a very fast reference.
  auto child = runtime::ChildProcess::spawn(options);
  if (!child || !child->wait().succeeded())
    throw std::runtime_error("the reference join failed");
}

// Both joins alternately in one loop, so the ratio compares like with like. The probes that
// choose the join's route and the join alone, without saving the film, are timed apart, as the
// shares of the difference they explain.
void BM_ExportVideoOverConcatCopy(benchmark::State& state) {
  auto& f = fixture(static_cast<int>(state.range(0)));
  std::chrono::nanoseconds ours{}, reference{}, probes{}, join{};
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(join_film(f.workspace, f.project, false));
    const auto t1 = std::chrono::steady_clock::now();
    reference_concat(f);
    const auto t2 = std::chrono::steady_clock::now();
    // The probes and the join are repeated here on their own, not timed inside the export, so
    // their sum need not match the export's time.
    benchmark::DoNotOptimize(media::probe_all(media::ffmpeg_path(), f.sources));
    const auto t3 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(media::concat_mp4s(f.sources, f.join_output));
    const auto t4 = std::chrono::steady_clock::now();
    ours += t1 - t0;
    reference += t2 - t1;
    probes += t3 - t2;
    join += t4 - t3;
  }
  const auto per_run_ms = [&](std::chrono::nanoseconds total) {
    // Nanoseconds over 1e6 are milliseconds: 4.5e9 ns in 3 passes gives 1500 ms per run.
    return static_cast<double>(total.count()) / 1e6 / static_cast<double>(state.iterations());
  };
  state.counters["export_video_ms"] = per_run_ms(ours);
  state.counters["ffmpeg_concat_copy_ms"] = per_run_ms(reference);
  state.counters["of_which_probes_ms"] = per_run_ms(probes);
  state.counters["of_which_join_ms"] = per_run_ms(join);
  state.counters["export_over_concat_copy"] =
      static_cast<double>(ours.count()) / static_cast<double>(reference.count());
  state.counters["join_over_concat_copy"] =
      static_cast<double>(join.count()) / static_cast<double>(reference.count());
  // Read after the loop, because the file exists only once the reference join has run.
  state.counters["film_MB"] = static_cast<double>(fs::file_size(f.reference_output)) / 1e6;
}
// The time reported for an iteration spans all four steps, so the export's own cost shows only in
// the counters. Real time is used because the reference join works in a child process, whose CPU
// time this thread's clock would miss.
BENCHMARK(BM_ExportVideoOverConcatCopy)
    ->ArgName("segments")
    ->Arg(10)
    ->Arg(20)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace
}  // namespace kivo::video
