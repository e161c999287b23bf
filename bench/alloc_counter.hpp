#pragma once

#include <cstddef>

namespace kivo::bench {

// Heap use of the benchmark process, counted by its replacement of operator new.
void reset_peak_heap();
// Highest number of live heap bytes since the last reset, above the live bytes at that reset.
std::size_t peak_heap_growth();

}  // namespace kivo::bench
