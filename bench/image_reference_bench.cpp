// The 768 reference of a large photo and of a large transparent PNG: decode, Lanczos3 fit,
// flatten on white, JPEG 85, Base64 data URL. Measured here and, in the same run, with Debian's
// Pillow and ImageMagick doing the same work, so the rows compare directly:
//   x_ours      their time per batch over ours
//   peak_rss_mb peak resident memory of a fresh process doing one batch, read from its own
//               VmHWM; for ImageMagick, the sum over the batch's processes (they run at once),
//               each measured from a small forked launcher whose few MB it includes
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "child_run.hpp"
#include "children/proc_status.hpp"
#include "services/generation/reference_encoding.hpp"
#include "support/files.hpp"
#include "testkit/test_images.hpp"

extern char** environ;

namespace kivo {
namespace {

namespace fs = std::filesystem;
using bench::ChildRun;
using bench::run_child;

constexpr const char* kChildVariable = "KIVO_BENCH_REFERENCE_CHILD";
constexpr const char* kPython = "/usr/bin/python3";

struct Input {
  const char* file;
  const char* label;
};
constexpr std::array<Input, 2> kInputs = {{
    {"photo-4000x3000.jpg", "jpeg_4000x3000"},
    {"rgba-2048x2048.png", "png_rgba_2048"},
}};

// Seconds per batch of our own run, for the ratio columns of the other tools.
std::map<std::pair<int, int>, double>& our_seconds() {
  static std::map<std::pair<int, int>, double> seconds;
  return seconds;
}

fs::path inputs_dir() {
  const fs::path dir = fs::temp_directory_path() / "kivo-bench-reference";
  return dir;
}

vips::VImage noisy(int width, int height, int channels) {
  const vips::VImage noise =
      vips::VImage::gaussnoise(width, height, vips::VImage::option()->set("sigma", 24.0));
  vips::VImage picture = testkit::gradient(width, height, channels).cast(VIPS_FORMAT_FLOAT);
  std::vector<double> weights(static_cast<std::size_t>(channels), 1.0);
  if (channels == 4)
    weights.back() = 0.0;  // keep the alpha ramp smooth
  picture = (picture + (noise - 128) * weights).cast(VIPS_FORMAT_UCHAR);
  return picture.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// Made once per machine; a child process reuses the files of its parent.
const fs::path& input_path(int index) {
  static const std::array<fs::path, 2> paths = [] {
    const fs::path dir = inputs_dir();
    fs::create_directories(dir);
    const std::array<fs::path, 2> out = {dir / kInputs[0].file, dir / kInputs[1].file};
    if (!fs::exists(out[0]))
      std::ofstream(out[0], std::ios::binary) << testkit::jpeg(noisy(4000, 3000, 3), 90);
    if (!fs::exists(out[1]))
      std::ofstream(out[1], std::ios::binary) << testkit::png(noisy(2048, 2048, 4));
    return out;
  }();
  return paths[static_cast<std::size_t>(index)];
}

void encode_batch(const std::string& name, const std::string& bytes, int parallel) {
  std::vector<std::future<std::string>> batch;
  for (int i = 0; i < parallel; ++i)
    batch.push_back(std::async(std::launch::async, [&] {
      return generation::compressed_reference_data_url(name, bytes);
    }));
  for (auto& f : batch)
    benchmark::DoNotOptimize(f.get());
}

// Runs `batches` batches and gives the mean seconds per batch.
template <typename Batch>
double seconds_per_batch(benchmark::State& state, Batch&& batch) {
  std::int64_t batches = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    batch();
    ++batches;
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return batches ? elapsed.count() / static_cast<double>(batches) : 0.0;
}

void BM_ReferenceOurs(benchmark::State& state) {
  const int input = static_cast<int>(state.range(0));
  const int parallel = static_cast<int>(state.range(1));
  const std::string bytes = files::read_file(input_path(input)).value_or("");
  const std::string name = kInputs[static_cast<std::size_t>(input)].file;
  const double seconds = seconds_per_batch(state, [&] { encode_batch(name, bytes, parallel); });
  state.SetLabel(kInputs[static_cast<std::size_t>(input)].label);
  if (const char* report = std::getenv(kChildVariable)) {
    std::ofstream(report) << bench::proc_status_kb("VmHWM:");
    return;
  }
  our_seconds()[{input, parallel}] = seconds;
  // Peak memory from a fresh copy of this program running just this case once.
  const std::string filter = "--benchmark_filter=^BM_ReferenceOurs/input:" + std::to_string(input) +
                             "/parallel:" + std::to_string(parallel) + "/real_time$";
  const fs::path report = inputs_dir() / ("peak-" + std::to_string(::getpid()) + ".txt");
  // The copy measures its own peak into the report file.
  run_child({fs::read_symlink("/proc/self/exe").string(), filter, "--benchmark_min_time=0"},
            inputs_dir(), {std::string(kChildVariable) + "=" + report.string()});
  const std::string peak_kb = files::read_file(report).value_or("");
  fs::remove(report);
  state.counters["peak_rss_mb"] = peak_kb.empty() ? 0.0 : std::stod(peak_kb) / 1024.0;
}

// The same steps with Pillow, threads sharing one process (its codecs and resampling release
// the interpreter lock). Prints the mean seconds per batch and its own peak memory.
constexpr const char* kPillowScript = R"(
import base64, io, sys, time
from concurrent.futures import ThreadPoolExecutor
from PIL import Image
path, parallel, batches = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
data = open(path, 'rb').read()
def fitted(length, factor):
    return max(1, int(length * factor + 0.5))
def one(_):
    im = Image.open(io.BytesIO(data))
    im.load()
    w, h = im.size
    if w > 768 or h > 768:
        f = min(768 / w, 768 / h)
        im = im.resize((fitted(w, f), fitted(h, f)), Image.LANCZOS)
    im = im.convert('RGBA')
    white = Image.new('RGBA', im.size, (255, 255, 255, 255))
    rgb = Image.alpha_composite(white, im).convert('RGB')
    out = io.BytesIO()
    rgb.save(out, 'JPEG', quality=85)
    return 'data:image/jpeg;base64,' + base64.b64encode(out.getvalue()).decode()
with ThreadPoolExecutor(parallel) as pool:
    list(pool.map(one, range(parallel)))
    start = time.perf_counter()
    for _ in range(batches):
        list(pool.map(one, range(parallel)))
    seconds = (time.perf_counter() - start) / max(batches, 1)
peak_kb = [l for l in open('/proc/self/status') if l.startswith('VmHWM:')][0].split()[1]
print(seconds, peak_kb)
)";

// Runs a program from a freshly forked launcher and prints its peak resident set in kB, so its
// maximum does not start from this benchmark's.
constexpr const char* kMeasureScript = R"(
import os, sys
pid = os.fork()
if pid == 0:
    fd = os.open(os.devnull, os.O_WRONLY)
    os.dup2(fd, 1)
    os.execv(sys.argv[1], sys.argv[1:])
_, status, usage = os.wait4(pid, 0)
print(usage.ru_maxrss if os.waitstatus_to_exitcode(status) == 0 else -1)
)";

void set_tool_counters(benchmark::State& state, double seconds, double peak_mb) {
  const auto ours = our_seconds().find({state.range(0), state.range(1)});
  if (ours != our_seconds().end() && ours->second > 0)
    state.counters["x_ours"] = seconds / ours->second;
  state.counters["peak_rss_mb"] = peak_mb;
  state.SetLabel(kInputs[static_cast<std::size_t>(state.range(0))].label);
}

void BM_ReferencePillow(benchmark::State& state) {
  const std::string path = input_path(static_cast<int>(state.range(0))).string();
  const std::string parallel = std::to_string(state.range(1));
  for (auto _ : state) {
    const ChildRun timed =
        run_child({kPython, "-c", kPillowScript, path, parallel, "5"}, inputs_dir());
    const ChildRun once =
        run_child({kPython, "-c", kPillowScript, path, parallel, "0"}, inputs_dir());
    if (timed.exit_code != 0 || once.exit_code != 0) {
      state.SkipWithError("Pillow run failed");
      return;
    }
    // "seconds peak_kb": the time of the timed run, the memory of the single batch.
    double seconds = 0;
    double once_seconds = 0;
    double peak_kb = 0;
    std::istringstream(timed.output) >> seconds;
    std::istringstream(once.output) >> once_seconds >> peak_kb;
    state.SetIterationTime(seconds);
    set_tool_counters(state, seconds, peak_kb / 1024.0);
  }
}

// ImageMagick has no library binding here, so each picture is one `convert` process; the
// process start (and the launcher's) is part of its cost as a caller would pay it.
void BM_ReferenceMagick(benchmark::State& state) {
  const std::string path = input_path(static_cast<int>(state.range(0))).string();
  const int parallel = static_cast<int>(state.range(1));
  const std::vector<std::string> convert = {
      kPython,   "-c",      kMeasureScript, "/usr/bin/convert", path + "[0]", "-filter",
      "Lanczos", "-resize", "768x768>",     "-background",      "white",      "-alpha",
      "remove",  "-alpha",  "off",          "-strip",           "-quality",   "85",
      "jpg:-"};
  constexpr int kBatches = 3;
  for (auto _ : state) {
    double total = 0;
    long peak_kb = 0;
    for (int b = 0; b < kBatches; ++b) {
      const auto start = std::chrono::steady_clock::now();
      std::vector<std::future<ChildRun>> batch;
      for (int i = 0; i < parallel; ++i)
        batch.push_back(
            std::async(std::launch::async, [&] { return run_child(convert, inputs_dir()); }));
      long batch_kb = 0;
      for (auto& f : batch) {
        const ChildRun run = f.get();
        const long run_kb = run.exit_code == 0 ? std::stol(run.output) : -1;
        if (run_kb < 0) {
          state.SkipWithError("convert failed");
          return;
        }
        batch_kb += run_kb;
      }
      total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      peak_kb = std::max(peak_kb, batch_kb);
    }
    state.SetIterationTime(total / kBatches);
    set_tool_counters(state, total / kBatches, static_cast<double>(peak_kb) / 1024.0);
  }
}

void cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"input", "parallel"});
  for (int input = 0; input < 2; ++input)
    for (int parallel : {1, 10})
      b->Args({input, parallel});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_ReferenceOurs)->Apply(cases)->UseRealTime();
BENCHMARK(BM_ReferencePillow)->Apply(cases)->UseManualTime()->Iterations(1);
BENCHMARK(BM_ReferenceMagick)->Apply(cases)->UseManualTime()->Iterations(1);

}  // namespace
}  // namespace kivo
