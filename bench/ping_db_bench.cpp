#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "db/pool.hpp"
#include "testkit/command_harness.hpp"

namespace kivo {
namespace {

constexpr int kThreads = 8;
constexpr int kCallsPerThread = 10000 / kThreads;

struct Latencies {
  double calls_per_second;
  double p99_microseconds;
};

// Runs `call` kCallsPerThread times on each of kThreads threads, timing every call.
Latencies measure(const std::function<void(int thread)>& call) {
  std::vector<std::vector<double>> per_thread(kThreads);
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      per_thread[t].reserve(kCallsPerThread);
      for (int i = 0; i < kCallsPerThread; ++i) {
        const auto before = std::chrono::steady_clock::now();
        call(t);
        per_thread[t].push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - before)
                .count());
      }
    });
  }
  for (auto& t : threads)
    t.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::vector<double> all;
  for (auto& v : per_thread)
    all.insert(all.end(), v.begin(), v.end());
  std::ranges::sort(all);
  return {all.size() / seconds, all[all.size() * 99 / 100]};
}

void report(benchmark::State& state, const Latencies& l) {
  state.counters["calls_per_s"] = l.calls_per_second;
  state.counters["p99_us"] = l.p99_microseconds;
}

void BM_PingDbThroughDispatcher(benchmark::State& state) {
  testkit::CommandHarness core;
  const auto session = core.open_account();
  const json arguments = {{"workspaceSession", session.id}};
  Latencies last{};
  for (auto _ : state) {
    last = measure([&](int) { benchmark::DoNotOptimize(core.call("ping_db", arguments)); });
  }
  report(state, last);
}
BENCHMARK(BM_PingDbThroughDispatcher)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PingDbRawSqlite(benchmark::State& state) {
  testkit::CommandHarness core;
  const auto session = core.open_account();
  const auto path = core.state().workspace(*Uuid::parse(session.id))->pool->database();
  std::vector<sqlite3*> connections(kThreads);
  for (auto& c : connections)
    sqlite3_open(path.c_str(), &c);
  Latencies last{};
  for (auto _ : state) {
    last = measure([&](int t) {
      sqlite3_stmt* stmt = nullptr;
      sqlite3_prepare_v2(connections[t], "SELECT foreign_keys FROM pragma_foreign_keys", -1, &stmt,
                         nullptr);
      sqlite3_step(stmt);
      benchmark::DoNotOptimize(sqlite3_column_int(stmt, 0));
      sqlite3_finalize(stmt);
    });
  }
  for (auto* c : connections)
    sqlite3_close(c);
  report(state, last);
}
BENCHMARK(BM_PingDbRawSqlite)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace kivo
