// A whole 1 GiB clip video served through the workspace-file scheme and read as the page takes
// it, beside a plain read of the same file, alternately in one loop: time and peak memory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "../children/proc_status.hpp"
#include "platform/asset_response.hpp"
#include "sparse_clip.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kFileBytes = 1ull << 30;
// What the page's loader asks of the stream at a time.
constexpr std::size_t kChunkBytes = 65536;

// Lowers the high-water mark to what is resident now.
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

std::uint64_t serve_through_scheme(bench::SparseClip& clip) {
  auto answer = platform::asset_response(
      workspace::open_asset(clip.core.state(), clip.asset_path, std::nullopt));
  if (answer.status != 200 || !answer.stream)
    throw std::runtime_error("not a streamed 200");
  GInputStream* stream = g_unix_input_stream_new(answer.stream.release(), TRUE);
  std::array<char, kChunkBytes> buffer;
  std::uint64_t total = 0;
  for (;;) {
    const gssize n = g_input_stream_read(stream, buffer.data(), buffer.size(), nullptr, nullptr);
    if (n <= 0)
      break;
    total += static_cast<std::uint64_t>(n);
  }
  g_object_unref(stream);
  return total;
}

std::uint64_t plain_read(const bench::SparseClip& clip) {
  const int fd = ::open(clip.file.c_str(), O_RDONLY | O_CLOEXEC);
  std::array<char, kChunkBytes> buffer;
  std::uint64_t total = 0;
  for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;)
    total += static_cast<std::uint64_t>(n);
  ::close(fd);
  return total;
}

void BM_WholeFileOverPlainRead(benchmark::State& state) {
  static bench::SparseClip clip(kFileBytes);
  // The first read of a fresh file costs the file system far more than any later one.
  plain_read(clip);
  std::chrono::nanoseconds ours{}, reference{};
  long ours_peak = 0;
  long reference_peak = 0;
  for (auto _ : state) {
    reset_peak();
    const auto t0 = std::chrono::steady_clock::now();
    if (serve_through_scheme(clip) != kFileBytes)
      state.SkipWithError("short answer");
    const auto t1 = std::chrono::steady_clock::now();
    ours_peak = std::max(ours_peak, bench::proc_status_kb("VmHWM:"));
    reset_peak();
    const auto t2 = std::chrono::steady_clock::now();
    if (plain_read(clip) != kFileBytes)
      state.SkipWithError("short read");
    const auto t3 = std::chrono::steady_clock::now();
    reference_peak = std::max(reference_peak, bench::proc_status_kb("VmHWM:"));
    ours += t1 - t0;
    reference += t3 - t2;
  }
  const auto per_run_ms = [&](std::chrono::nanoseconds total) {
    return static_cast<double>(total.count()) / 1e6 / static_cast<double>(state.iterations());
  };
  state.counters["scheme_ms"] = per_run_ms(ours);
  state.counters["plain_read_ms"] = per_run_ms(reference);
  state.counters["time_over_plain_read"] =
      static_cast<double>(ours.count()) / static_cast<double>(reference.count());
  state.counters["scheme_peak_MiB"] = static_cast<double>(ours_peak) / 1024;
  state.counters["plain_read_peak_MiB"] = static_cast<double>(reference_peak) / 1024;
  state.counters["peak_over_plain_read"] =
      static_cast<double>(ours_peak) / static_cast<double>(reference_peak);
}
BENCHMARK(BM_WholeFileOverPlainRead)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace kivo
