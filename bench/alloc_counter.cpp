/*
 * Replaces the global operator new and delete so that memory taken through them is tallied in
 * atomics shared by all threads. An allocation raises the live byte count, pushes up the peak and
 * is matched against a size band; a free lowers the live count. A caller resets the peak or sets
 * the band, runs the measured code, then reads the result.
 */
#include "alloc_counter.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>

namespace kivo::bench {
namespace {

std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};
std::atomic<std::size_t> base_bytes{0};
// The minimum starts above the maximum, so no size fits the band until one is set.
std::atomic<std::size_t> band_min{std::numeric_limits<std::size_t>::max()};
std::atomic<std::size_t> band_max{0};
std::atomic<std::size_t> band_count{0};

void* counted_alloc(std::size_t size) {
  if (size >= band_min.load(std::memory_order_relaxed) &&
      size <= band_max.load(std::memory_order_relaxed))
    ++band_count;
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr)
    throw std::bad_alloc();
  // Counts the block's usable size, not the requested one, because a free sees only the pointer
  // and must subtract the same amount.
  const std::size_t now = live_bytes += malloc_usable_size(p);
  std::size_t peak = peak_bytes.load();
  // A failed exchange reloads peak, so the loop ends once this value is stored or another thread
  // has stored one at least as high.
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
  return p;
}

void counted_free(void* p) {
  if (p == nullptr)
    return;
  live_bytes -= malloc_usable_size(p);
  std::free(p);
}

}  // namespace

void reset_peak_heap() {
  base_bytes = live_bytes.load();
  peak_bytes = live_bytes.load();
}

std::size_t peak_heap_growth() {
  return peak_bytes.load() - base_bytes.load();
}

void count_allocations_between(std::size_t min_bytes, std::size_t max_bytes) {
  band_count = 0;
  band_min = min_bytes;
  band_max = max_bytes;
}

std::size_t counted_allocations() {
  return band_count.load();
}

}  // namespace kivo::bench

void* operator new(std::size_t size) {
  return kivo::bench::counted_alloc(size);
}
void* operator new[](std::size_t size) {
  return kivo::bench::counted_alloc(size);
}
void operator delete(void* p) noexcept {
  kivo::bench::counted_free(p);
}
void operator delete[](void* p) noexcept {
  kivo::bench::counted_free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  kivo::bench::counted_free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  kivo::bench::counted_free(p);
}
