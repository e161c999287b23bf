#pragma once

#include <cstddef>

namespace kivo::bench {

// Heap use of the benchmark process, counted by its replacement of operator new.
void reset_peak_heap();
// Highest number of live heap bytes since the last reset, above the live bytes at that reset.
std::size_t peak_heap_growth();

// Counts the heap allocations whose size lies in [min_bytes, max_bytes] from now on: with a band
// around a known buffer's size, how many copies of that buffer the code makes.
void count_allocations_between(std::size_t min_bytes, std::size_t max_bytes);
std::size_t counted_allocations();

}  // namespace kivo::bench
