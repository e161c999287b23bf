/*
 * Puts a copy of SQLite's default VFS in front as the new default, with a sleep that counts and
 * signals each wait before it passes the wait on to the real one.
 */
#include "testkit/sqlite_sleep_probe.hpp"

#include <sqlite3.h>

#include <stdexcept>

namespace kivo::testkit {
namespace {

// The sleep callback is a plain function without a context of its own, so it finds the probe
// through this pointer.
SqliteSleepProbe* active_probe = nullptr;
sqlite3_vfs* wrapped = nullptr;
sqlite3_vfs layer{};

}  // namespace

SqliteSleepProbe::SqliteSleepProbe() {
  if (active_probe)
    throw std::logic_error("one SQLite sleep probe at a time");
  wrapped = sqlite3_vfs_find(nullptr);
  layer = *wrapped;  // the same files and locks; only sleeping is watched
  layer.zName = "kivo-sleep-probe";
  // The link belongs to SQLite's own list of registered layers, so the copy must not carry it
  // along.
  layer.pNext = nullptr;
  layer.xSleep = &SqliteSleepProbe::sleep;
  active_probe = this;
  sqlite3_vfs_register(&layer, 1);
}

SqliteSleepProbe::~SqliteSleepProbe() {
  sqlite3_vfs_unregister(&layer);
  sqlite3_vfs_register(wrapped, 1);
  active_probe = nullptr;
}

bool SqliteSleepProbe::wait_for_sleep(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return slept_.wait_for(lock, limit, [&] { return sleeps_ > 0; });
}

int SqliteSleepProbe::sleep(sqlite3_vfs* /*vfs*/, int microseconds) {
  if (SqliteSleepProbe* probe = active_probe) {
    std::lock_guard lock(probe->mutex_);
    ++probe->sleeps_;
    probe->slept_.notify_all();
  }
  return wrapped->xSleep(wrapped, microseconds);
}

}  // namespace kivo::testkit
