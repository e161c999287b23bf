#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

struct sqlite3_vfs;

namespace kivo::testkit {

// While it lives, every SQLite connection opened afterwards goes through a file layer that
// tells when a connection starts to wait: SQLite's busy time-out waits in that layer's sleep.
// So a test knows that a writer met another's lock, instead of guessing how long that takes.
// One probe at a time; connections opened through it must be closed before it goes.
class SqliteSleepProbe {
 public:
  SqliteSleepProbe();
  ~SqliteSleepProbe();
  SqliteSleepProbe(const SqliteSleepProbe&) = delete;
  SqliteSleepProbe& operator=(const SqliteSleepProbe&) = delete;

  // Waits until some connection has begun to wait. The limit only matters when the code under
  // test is broken.
  bool wait_for_sleep(std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

 private:
  static int sleep(sqlite3_vfs* vfs, int microseconds);

  std::mutex mutex_;
  std::condition_variable slept_;
  int sleeps_ = 0;
};

}  // namespace kivo::testkit
