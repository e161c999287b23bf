/*
 * Keeps each lock as a static inside its function, so initialisation is thread-safe, does not
 * depend on the order of other globals, and all callers share the same object.
 */
#include "services/replacement/files/locks.hpp"

namespace kivo::replacement {

runtime::FifoMutex& PERSON_UPLOADS() {
  static runtime::FifoMutex lock;
  return lock;
}

runtime::FifoMutex& MODEL_JOB() {
  static runtime::FifoMutex lock;
  return lock;
}

runtime::FifoMutex& FILES() {
  static runtime::FifoMutex lock;
  return lock;
}

runtime::FifoMutex& PROJECT_FILES() {
  static runtime::FifoMutex lock;
  return lock;
}

runtime::FifoMutex& INSTALL() {
  static runtime::FifoMutex lock;
  return lock;
}

}  // namespace kivo::replacement
