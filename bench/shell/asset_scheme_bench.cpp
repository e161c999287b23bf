// Serving 2 MiB slices of a 1 GB clip video through the workspace-file scheme, against plain
// pread of the same slices, and how long each request holds the main loop.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <thread>
#include <vector>

#include "platform/asset_response.hpp"
#include "runtime/spawn.hpp"
#include "sparse_clip.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kFileBytes = 1'000'000'000;
constexpr std::uint64_t kSliceBytes = workspace::kMaxAssetRangeBytes;

// A sparse 1 GB clip, and the same random slice starts for every run.
struct SlicedClip : bench::SparseClip {
  std::vector<std::uint64_t> starts;

  SlicedClip() : SparseClip(kFileBytes) {
    std::mt19937_64 random(7);
    std::uniform_int_distribution<std::uint64_t> start(0, kFileBytes - kSliceBytes);
    for (int i = 0; i < 256; ++i)
      starts.push_back(start(random));
  }

  static std::string range(std::uint64_t first) {
    return "bytes=" + std::to_string(first) + "-" + std::to_string(first + kSliceBytes - 1);
  }
};

// What the scheme does with a finished body on the main loop: hand it to a stream, no copy.
void wrap_in_stream(std::string body) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

SlicedClip& clip() {
  static SlicedClip instance;
  return instance;
}

void BM_SchemeRange2MiB(benchmark::State& state) {
  auto& c = clip();
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string range = SlicedClip::range(c.starts[i++ % c.starts.size()]);
    auto answer = platform::asset_response(
        workspace::open_asset(c.core.state(), c.asset_path, platform::counting_range(range)));
    if (answer.status != 206)
      state.SkipWithError("not a 206");
    benchmark::DoNotOptimize(answer.body.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSliceBytes));
}
BENCHMARK(BM_SchemeRange2MiB)->Unit(benchmark::kMicrosecond);

void BM_PreadSameRanges(benchmark::State& state) {
  auto& c = clip();
  const int fd = ::open(c.file.c_str(), O_RDONLY | O_CLOEXEC);
  std::string buffer(kSliceBytes, '\0');
  std::size_t i = 0;
  for (auto _ : state) {
    const auto first = static_cast<off_t>(c.starts[i++ % c.starts.size()]);
    if (::pread(fd, buffer.data(), buffer.size(), first) != static_cast<ssize_t>(buffer.size())) {
      state.SkipWithError("short read");
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  ::close(fd);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSliceBytes));
}
BENCHMARK(BM_PreadSameRanges)->Unit(benchmark::kMicrosecond);

// A main loop on its own thread; each request does there what the scheme handler does on the
// main loop (take the request, hand the read to the blocking pool; later wrap the answer in a
// stream), and every moment spent on the loop is counted as stall. With arg 1 the read runs on
// the loop itself, the stall the pool spares it.
void BM_MainLoopStallPerRequest(benchmark::State& state) {
  auto& c = clip();
  const bool read_on_loop = state.range(0) == 1;
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  std::thread main_thread([&] {
    g_main_context_push_thread_default(context);
    g_main_loop_run(loop);
    g_main_context_pop_thread_default(context);
  });

  using Clock = std::chrono::steady_clock;
  std::vector<double> stalls_us;
  std::size_t i = 0;
  for (auto _ : state) {
    struct Request {
      SlicedClip* clip;
      GMainContext* context;
      std::string range;
      bool read_on_loop;
      double stall_us = 0;
      std::promise<void> done;
    } request{&c, context, SlicedClip::range(c.starts[i++ % c.starts.size()]), read_on_loop, 0, {}};

    g_main_context_invoke(
        context,
        [](gpointer data) -> gboolean {
          auto* r = static_cast<Request*>(data);
          const auto start = Clock::now();
          if (r->read_on_loop) {
            auto answer = platform::asset_response(workspace::open_asset(
                r->clip->core.state(), r->clip->asset_path, platform::counting_range(r->range)));
            wrap_in_stream(std::move(answer.body));
            r->stall_us += std::chrono::duration<double, std::micro>(Clock::now() - start).count();
            r->done.set_value();
            return G_SOURCE_REMOVE;
          }
          runtime::blocking_pool().submit([r, path = r->clip->asset_path, range = r->range] {
            auto answer = platform::asset_response(workspace::open_asset(
                r->clip->core.state(), path, platform::counting_range(range)));
            struct Completion {
              Request* request;
              platform::AssetResponse answer;
            };
            g_main_context_invoke_full(
                r->context, G_PRIORITY_DEFAULT,
                [](gpointer data) -> gboolean {
                  auto* completion = static_cast<Completion*>(data);
                  const auto begin = Clock::now();
                  Request* req = completion->request;
                  platform::AssetResponse out = std::move(completion->answer);
                  wrap_in_stream(std::move(out.body));
                  req->stall_us +=
                      std::chrono::duration<double, std::micro>(Clock::now() - begin).count();
                  req->done.set_value();
                  return G_SOURCE_REMOVE;
                },
                new Completion{r, std::move(answer)},
                [](gpointer data) { delete static_cast<Completion*>(data); });
          });
          r->stall_us += std::chrono::duration<double, std::micro>(Clock::now() - start).count();
          return G_SOURCE_REMOVE;
        },
        &request);
    request.done.get_future().wait();
    stalls_us.push_back(request.stall_us);
  }

  g_main_loop_quit(loop);
  main_thread.join();
  g_main_loop_unref(loop);
  g_main_context_unref(context);

  std::ranges::sort(stalls_us);
  double total = 0;
  for (double s : stalls_us)
    total += s;
  state.counters["stall_mean_us"] = total / static_cast<double>(stalls_us.size());
  state.counters["stall_p99_us"] = stalls_us[stalls_us.size() * 99 / 100];
  state.counters["stall_max_us"] = stalls_us.back();
  state.SetLabel(read_on_loop ? "read on the loop" : "read on the blocking pool");
}
BENCHMARK(BM_MainLoopStallPerRequest)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kivo
