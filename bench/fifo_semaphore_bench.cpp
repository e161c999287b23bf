/*
 * Compares FifoSemaphore with std::counting_semaphore under the same contention, and times the
 * former's try_acquire alone on a single thread.
 */
#include <benchmark/benchmark.h>

#include <semaphore>

#include "runtime/fifo_semaphore.hpp"

namespace kivo::runtime {
namespace {

// Two permits shared by every benchmark thread, so waiting is the common case from 3 threads on.
constexpr std::size_t kPermits = 2;

void BM_FifoSemaphoreContended(benchmark::State& state) {
  // Static because each benchmark thread runs this function; a plain local would give every thread
  // its own permits and no contention.
  static FifoSemaphore semaphore(kPermits);
  for (auto _ : state) {
    auto permit = semaphore.acquire();
    benchmark::DoNotOptimize(&permit);
  }
}
BENCHMARK(BM_FifoSemaphoreContended)->ThreadRange(1, 16)->UseRealTime();

void BM_CountingSemaphoreContended(benchmark::State& state) {
  static std::counting_semaphore<> semaphore(kPermits);
  for (auto _ : state) {
    semaphore.acquire();
    benchmark::ClobberMemory();
    semaphore.release();
  }
}
BENCHMARK(BM_CountingSemaphoreContended)->ThreadRange(1, 16)->UseRealTime();

void BM_FifoSemaphoreTryAcquire(benchmark::State& state) {
  FifoSemaphore semaphore(kPermits);
  // The result dies at the end of each pass and gives its permit back, so the permits do not run
  // out.
  for (auto _ : state)
    benchmark::DoNotOptimize(semaphore.try_acquire());
}
BENCHMARK(BM_FifoSemaphoreTryAcquire);

}  // namespace
}  // namespace kivo::runtime
