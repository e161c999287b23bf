/*
 * Sets two process-wide glibc malloc limits and trims the heap on request.
 */
#include "runtime/memory.hpp"

#include <malloc.h>

namespace kivo::runtime {
namespace {

constexpr int kArenas = 2;
constexpr int kOwnMappingBytes = 1 << 20;

}  // namespace

void bound_process_memory() {
  mallopt(M_ARENA_MAX, kArenas);
  // Setting the threshold also stops glibc from raising it as mapped blocks are freed.
  mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
}

void return_free_memory() {
  malloc_trim(0);
}

}  // namespace kivo::runtime
