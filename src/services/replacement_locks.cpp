/*
 * Each lock is a function-local static, built on first call and shared by all callers.
 */
#include "services/replacement_locks.hpp"

namespace kivo::video_replacement {

runtime::FifoMutex& files_lock() {
  static runtime::FifoMutex lock;
  return lock;
}

runtime::FifoMutex& project_files_lock() {
  static runtime::FifoMutex lock;
  return lock;
}

}  // namespace kivo::video_replacement
