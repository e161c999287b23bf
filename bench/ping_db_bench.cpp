/*
 * Times three kinds of call under the same load from several threads: a database command through
 * the harness, a command that touches no database, and the bare SQLite statement. Each goes
 * through one measuring function, which merges the threads' samples into a rate and a 99th
 * percentile. The benchmark body opens the account and the raw connections before its loop, so
 * that setup stays out of the timings, then turns the last iteration's figures into counters.
 */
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
// 10000 / 8 = 1250 calls a thread; a thread count that does not divide 10000 would lower the
// total.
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
      // Each thread appends only to its own inner vector and the outer one never resizes, so no
      // lock is needed. Reserving keeps regrowth out of the measured run.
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
  // Read after the joins, so the rate includes starting the threads and waiting for the slowest.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::vector<double> all;
  for (auto& v : per_thread)
    all.insert(all.end(), v.begin(), v.end());
  std::ranges::sort(all);
  // With 10000 sorted samples the index is 9900, leaving 99 above it.
  return {all.size() / seconds, all[all.size() * 99 / 100]};
}

// The call through the dispatcher and the same statement on raw SQLite connections, one per
// thread, alternately in one loop so the ratios compare like with like. The dispatcher's own
// share shows in "ping", a command that touches no database.
void BM_PingDbOverRawSqlite(benchmark::State& state) {
  testkit::CommandHarness core;
  const auto session = core.open_account();
  const json arguments = {{"workspaceSession", session.id}};
  const auto path = core.state().workspace(*Uuid::parse(session.id))->pool->database();
  std::vector<sqlite3*> connections(kThreads);
  for (auto& c : connections)
    sqlite3_open(path.c_str(), &c);
  Latencies ours{}, raw{}, no_database{};
  for (auto _ : state) {
    ours = measure([&](int) { benchmark::DoNotOptimize(core.call("ping_db", arguments)); });
    no_database =
        measure([&](int) { benchmark::DoNotOptimize(core.call("ping", json::object())); });
    raw = measure([&](int t) {
      sqlite3_stmt* stmt = nullptr;
      // Prepared and finalized on every call, so the raw figure includes compiling the SQL.
      sqlite3_prepare_v2(connections[t], "SELECT foreign_keys FROM pragma_foreign_keys", -1, &stmt,
                         nullptr);
      sqlite3_step(stmt);
      benchmark::DoNotOptimize(sqlite3_column_int(stmt, 0));
      sqlite3_finalize(stmt);
    });
  }
  for (auto* c : connections)
    sqlite3_close(c);
  state.counters["calls_per_s"] = ours.calls_per_second;
  state.counters["raw_calls_per_s"] = raw.calls_per_second;
  // Rates are inverse to time, hence raw on top: 200000 raw against 50000 ours gives 4, four times
  // as long per call.
  state.counters["time_over_raw"] = raw.calls_per_second / ours.calls_per_second;
  state.counters["ping_calls_per_s"] = no_database.calls_per_second;
  state.counters["p99_us"] = ours.p99_microseconds;
  state.counters["raw_p99_us"] = raw.p99_microseconds;
  state.counters["p99_over_raw"] = ours.p99_microseconds / raw.p99_microseconds;
}
// The reported time spans all three measurements of an iteration, 30000 calls.
BENCHMARK(BM_PingDbOverRawSqlite)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace kivo
