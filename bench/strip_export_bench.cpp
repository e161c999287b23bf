// Time and peak memory of the comic strip export of 55 panels of 1024 × 1024 (the film of the
// pipeline benchmark), each run in a fresh process so its peak is its own, beside libvips
// joining the same files and saving the PNG as a stream (kivo-bench-vips-strip), interleaved
// round by round. *_s is the median time, *_peak_mb the median peak resident set.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "child_run.hpp"
#include "support/files.hpp"
#include "testkit/project_rows.hpp"
#include "testkit/test_images.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;

constexpr int kPanels = 55;
constexpr int kSide = 1024;
constexpr int kRounds = 3;

struct Run {
  double seconds = 0;
  double peak_mb = 0;
};

std::optional<Run> parse(const bench::ChildRun& child) {
  Run run;
  double peak_kb = 0;
  std::istringstream in(child.output);
  if (child.exit_code != 0 || !(in >> run.seconds >> peak_kb))
    return std::nullopt;
  run.peak_mb = peak_kb / 1024;
  return run;
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

void BM_StripExportOverVipsJoin(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / "kivo-bench-strip";
  fs::remove_all(dir);
  fs::create_directories(dir / "storage");
  const fs::path programs = fs::read_symlink("/proc/self/exe").parent_path();
  std::vector<std::string> ours = {(programs / "kivo-bench-strip-child").string(),
                                   (dir / "storage").string(), (dir / "ours.png").string(),
                                   "strip"};
  std::vector<std::string> reference = {(programs / "kivo-bench-vips-strip").string(),
                                        (dir / "reference.png").string()};
  for (int i = 0; i < kPanels; ++i) {
    // Photo-like panels: a gradient under noise, each a little different.
    const vips::VImage grain =
        vips::VImage::gaussnoise(kSide, kSide, vips::VImage::option()->set("sigma", 12 + i % 5));
    const vips::VImage panel =
        (testkit::gradient(kSide, kSide).cast(VIPS_FORMAT_FLOAT) + (grain - 128))
            .cast(VIPS_FORMAT_UCHAR);
    const std::string key = testkit::storage_key("png");
    if (!files::write_file(dir / "storage" / key, testkit::png(panel)))
      state.SkipWithError("panels could not be written");
    ours.push_back(key);
    reference.push_back((dir / "storage" / key).string());
  }
  std::vector<double> our_s, our_mb, ref_s, ref_mb;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      const auto mine = parse(bench::run_child(ours, dir));
      const auto theirs = parse(bench::run_child(reference, dir));
      if (!mine || !theirs) {
        state.SkipWithError("a measured program failed");
        return;
      }
      our_s.push_back(mine->seconds);
      our_mb.push_back(mine->peak_mb);
      ref_s.push_back(theirs->seconds);
      ref_mb.push_back(theirs->peak_mb);
    }
  }
  state.counters["s"] = median(our_s);
  state.counters["vips_s"] = median(ref_s);
  state.counters["time_over_vips"] = median(our_s) / median(ref_s);
  state.counters["peak_mb"] = median(our_mb);
  state.counters["vips_peak_mb"] = median(ref_mb);
  state.counters["memory_over_vips"] = median(our_mb) / median(ref_mb);
  fs::remove_all(dir);
}
BENCHMARK(BM_StripExportOverVipsJoin)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace kivo
