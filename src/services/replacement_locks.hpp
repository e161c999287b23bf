#pragma once

#include "runtime/fifo_mutex.hpp"

namespace kivo::video_replacement {

// Process-wide locks of the video-replacement feature. Whoever needs more than one takes them in
// this order and releases them in reverse: files first, then project drafts.

// Held around work on the per-clip work folders.
runtime::FifoMutex& files_lock();
// Held around reading and writing replacement project drafts.
runtime::FifoMutex& project_files_lock();

}  // namespace kivo::video_replacement
