// Memory and time of the image paths, each run in a fresh process so its peak is its own:
//   BM_ReferenceVsThumbnail  the 768 reference of a 4000×3000 JPEG beside libvips' own
//                            thumbnail program (kivo-bench-vips-thumbnail), Pillow's thumbnail
//                            and ImageMagick with its JPEG size hint, interleaved round by round.
//                            *_ms is the median time of one picture inside the process (for
//                            ImageMagick the whole process, start included); *_peak_mb the peak
//                            resident set of a process doing one picture; x_vips ours over libvips.
//   BM_PathPeak              every path on forged files and 24 MP photos: growth_mb is the peak
//                            resident set above the process's own before the picture, beside the
//                            path's stated budget.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_run.hpp"
#include "testkit/test_images.hpp"

extern char** environ;

namespace kivo {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPython = "/usr/bin/python3";
constexpr int kRounds = 5;
constexpr int kRepeats = 5;

fs::path work_dir() {
  return fs::temp_directory_path() / "kivo-bench-image-memory";
}

fs::path beside_this_program(const char* name) {
  return fs::read_symlink("/proc/self/exe").parent_path() / name;
}

// A photo-like picture: gradients under Gaussian noise.
vips::VImage photo(int width, int height, double noise) {
  const vips::VImage grain =
      vips::VImage::gaussnoise(width, height, vips::VImage::option()->set("sigma", noise));
  return (testkit::gradient(width, height).cast(VIPS_FORMAT_FLOAT) + (grain - 128))
      .cast(VIPS_FORMAT_UCHAR)
      .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

std::string jpeg(const vips::VImage& image, int quality, bool progressive) {
  return testkit::blob_bytes(image.jpegsave_buffer(
      vips::VImage::option()->set("Q", quality)->set("interlace", progressive)));
}

// A tiny JPEG whose frame header claims another size.
std::string forged(bool progressive, std::uint16_t width, std::uint16_t height) {
  std::string bytes = jpeg(testkit::solid(16, 16, {128, 128, 128}), 75, progressive);
  for (std::size_t at = 2; at + 9 < bytes.size();) {
    const auto marker = static_cast<unsigned char>(bytes[at + 1]);
    if (marker == 0xC0 || marker == 0xC2) {
      bytes[at + 5] = static_cast<char>(height >> 8);
      bytes[at + 6] = static_cast<char>(height);
      bytes[at + 7] = static_cast<char>(width >> 8);
      bytes[at + 8] = static_cast<char>(width);
      break;
    }
    at += 2 + (static_cast<unsigned char>(bytes[at + 2]) << 8 |
               static_cast<unsigned char>(bytes[at + 3]));
  }
  return bytes;
}

// 100 M pixels of 16-bit RGB in large flat blocks: a small file with a 600 MB raster.
std::string blocky_png16(int side) {
  const vips::VImage xyz = vips::VImage::xyz(side, side);
  const vips::VImage x = (xyz[0] / 500).cast(VIPS_FORMAT_INT) * 3000;
  const vips::VImage y = (xyz[1] / 500).cast(VIPS_FORMAT_INT) * 3000;
  const vips::VImage rgb =
      vips::VImage::bandjoin({x, y, (x + y) / 2})
          .cast(VIPS_FORMAT_USHORT)
          .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16));
  return testkit::blob_bytes(rgb.pngsave_buffer(vips::VImage::option()->set("compression", 6)));
}

struct Input {
  const char* name;
  std::string (*make)();
};

const std::array<Input, 7> kInputs = {{
    {"photo-4000x3000.jpg", [] { return jpeg(photo(4000, 3000, 24), 90, false); }},
    {"photo-24mp.jpg", [] { return jpeg(photo(6000, 4000, 8), 85, false); }},
    {"photo-24mp-progressive.jpg", [] { return jpeg(photo(6000, 4000, 8), 85, true); }},
    {"forged-baseline-6000x4000.jpg", [] { return forged(false, 6000, 4000); }},
    {"forged-progressive-6000x4000.jpg", [] { return forged(true, 6000, 4000); }},
    {"forged-progressive-10000x10000.jpg", [] { return forged(true, 10000, 10000); }},
    {"png16-10000x10000.png", [] { return blocky_png16(10000); }},
}};

// Made once per machine; later runs reuse the files.
fs::path input_path(std::size_t index) {
  const fs::path path = work_dir() / kInputs[index].name;
  if (!fs::exists(path)) {
    fs::create_directories(work_dir());
    std::ofstream(path, std::ios::binary) << kInputs[index].make();
  }
  return path;
}

// Runs a program to its end and gives what it printed, nothing when it failed.
std::string run(std::vector<std::string> args) {
  const bench::ChildRun child = bench::run_child(std::move(args), work_dir());
  return child.exit_code == 0 ? child.output : std::string();
}

// "seconds peak_kb before_kb", as the child programs and the Pillow script print it.
struct Report {
  double seconds = 0;
  double peak_mb = 0;
  double growth_mb = 0;
  bool ok = false;
};

Report parse(const std::string& printed) {
  Report report;
  double peak_kb = 0;
  double before_kb = 0;
  std::istringstream in(printed);
  report.ok = static_cast<bool>(in >> report.seconds >> peak_kb >> before_kb);
  report.peak_mb = peak_kb / 1024;
  report.growth_mb = (peak_kb - before_kb) / 1024;
  return report;
}

constexpr const char* kPillowScript = R"(
import base64, io, statistics, sys, time
from PIL import Image
path, repeats = sys.argv[1], int(sys.argv[2])
def kb(field):
    return int([l for l in open('/proc/self/status') if l.startswith(field)][0].split()[1])
data = open(path, 'rb').read()
before = kb('VmRSS:')
seconds = []
for _ in range(repeats):
    start = time.perf_counter()
    im = Image.open(io.BytesIO(data))
    im.thumbnail((768, 768), Image.LANCZOS, reducing_gap=2.0)
    out = io.BytesIO()
    im.convert('RGB').save(out, 'JPEG', quality=85)
    base64.b64encode(out.getvalue())
    seconds.append(time.perf_counter() - start)
print(statistics.median(seconds), kb('VmHWM:'), before)
)";

// ImageMagick is a program, not a library here: one process per picture, measured from a freshly
// forked launcher whose few MB its peak includes.
constexpr const char* kMagickScript = R"(
import os, sys, time
start = time.perf_counter()
pid = os.fork()
if pid == 0:
    fd = os.open(os.devnull, os.O_WRONLY)
    os.dup2(fd, 1)
    os.execv('/usr/bin/convert', ['convert', '-define', 'jpeg:size=1536x1536', sys.argv[1],
             '-filter', 'Lanczos', '-resize', '768x768', '-strip', '-quality', '85', 'jpg:-'])
_, status, usage = os.wait4(pid, 0)
if os.waitstatus_to_exitcode(status) == 0:
    print(time.perf_counter() - start, usage.ru_maxrss, 0)
)";

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values.empty() ? 0 : values[values.size() / 2];
}

void BM_ReferenceVsThumbnail(benchmark::State& state) {
  const std::string photo_path = input_path(0).string();
  const std::string ours = beside_this_program("kivo-bench-image-child").string();
  const std::string vips = beside_this_program("kivo-bench-vips-thumbnail").string();
  const std::string repeats = std::to_string(kRepeats);
  for (auto _ : state) {
    std::array<std::vector<double>, 4> seconds;
    std::array<std::vector<double>, 4> peaks;
    for (int round = 0; round < kRounds; ++round) {
      const std::array<std::vector<std::string>, 4> timed = {{
          {ours, "768", photo_path, repeats},
          {vips, photo_path, repeats},
          {kPython, "-c", kPillowScript, photo_path, repeats},
          {kPython, "-c", kMagickScript, photo_path},
      }};
      const std::array<std::vector<std::string>, 4> once = {{
          {ours, "768", photo_path, "1"},
          {vips, photo_path, "1"},
          {kPython, "-c", kPillowScript, photo_path, "1"},
          {kPython, "-c", kMagickScript, photo_path},
      }};
      for (std::size_t tool = 0; tool < 4; ++tool) {
        const Report time = parse(run(timed[tool]));
        const Report memory = parse(run(once[tool]));
        if (!time.ok || !memory.ok) {
          state.SkipWithError("a measured program failed");
          return;
        }
        seconds[tool].push_back(time.seconds);
        peaks[tool].push_back(memory.peak_mb);
      }
    }
    const std::array<const char*, 4> names = {"ours", "vips", "pillow", "magick"};
    for (std::size_t tool = 0; tool < 4; ++tool) {
      state.counters[std::string(names[tool]) + "_ms"] = median(seconds[tool]) * 1000;
      state.counters[std::string(names[tool]) + "_peak_mb"] = median(peaks[tool]);
    }
    state.counters["x_vips_time"] = median(seconds[0]) / median(seconds[1]);
    state.counters["x_vips_peak"] = median(peaks[0]) / median(peaks[1]);
    state.counters["x_pillow_time"] = median(seconds[0]) / median(seconds[2]);
    state.counters["x_magick_time"] = median(seconds[0]) / median(seconds[3]);
    state.SetIterationTime(median(seconds[0]));
  }
}

struct Path {
  const char* name;
  double budget_mb;
};
// The budgets the callers state: the decoder's share plus the encoder's few MB at that box.
constexpr std::array<Path, 4> kPaths = {{
    {"768", 256},
    {"1280", 256},
    {"1536", 160},
    {"full", 1024 + 64},
}};

void BM_PathPeak(benchmark::State& state) {
  const Path& path = kPaths[static_cast<std::size_t>(state.range(0))];
  const auto input = static_cast<std::size_t>(state.range(1));
  const std::string file = input_path(input).string();
  const std::string ours = beside_this_program("kivo-bench-image-child").string();
  for (auto _ : state) {
    const Report report = parse(run({ours, path.name, file, "1"}));
    if (!report.ok) {
      state.SkipWithError("the path's program failed");
      return;
    }
    state.SetIterationTime(report.seconds);
    state.counters["growth_mb"] = report.growth_mb;
    state.counters["budget_mb"] = path.budget_mb;
    state.counters["within"] = report.growth_mb <= path.budget_mb ? 1 : 0;
  }
  state.SetLabel(std::string(path.name) + " " + kInputs[input].name);
}

void path_cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"path", "input"});
  for (int path = 0; path < static_cast<int>(kPaths.size()); ++path)
    for (int input = 1; input < static_cast<int>(kInputs.size()); ++input)
      b->Args({path, input});
}

BENCHMARK(BM_ReferenceVsThumbnail)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PathPeak)
    ->Apply(path_cases)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kivo
