#pragma once

namespace kivo::runtime {

// Keeps the allocator from holding on to what large work freed: two arenas for all threads
// (glibc gives each new thread its own, up to eight per core, and keeps every one's free memory)
// and blocks of 1 MiB or more (pictures, videos, canvases) mapped on their own, so freeing one
// returns it to the system. Called once at start, before any thread is made.
void bound_process_memory();

// Hands the free memory the allocator still holds back to the system; called after large work
// (a batch of images, a video job, an export, a closed workspace).
void return_free_memory();

}  // namespace kivo::runtime
