#pragma once

#include "runtime/fifo_mutex.hpp"

// The process-wide locks of video replacement. Wherever two are held at once they are taken
// in this order and released in reverse: PERSON_UPLOADS, MODEL_JOB, FILES, PROJECT_FILES,
// INSTALL.
namespace kivo::replacement {

// Uploads of person photos.
runtime::FifoMutex& PERSON_UPLOADS();
// The local model: one depth render at a time, only ever tried.
runtime::FifoMutex& MODEL_JOB();
// The clip folders.
runtime::FifoMutex& FILES();
// The replacement drafts in the database.
runtime::FifoMutex& PROJECT_FILES();
// Unpacking the local model runtime.
runtime::FifoMutex& INSTALL();

}  // namespace kivo::replacement
