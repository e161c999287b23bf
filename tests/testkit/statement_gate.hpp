#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "db/pool.hpp"

namespace kivo::testkit {

// Runs an action once, on the caller's thread, the first time any connection of the pool starts
// a statement whose text begins with the given prefix, before that statement takes a lock or
// reads a row. So a test can put another writer's change exactly between two statements of the
// code under test. The action must use a connection of its own, not the pool's.
class StatementGate {
 public:
  StatementGate(const db::Pool& pool, std::string sql_prefix, std::function<void()> action);
  ~StatementGate();
  StatementGate(const StatementGate&) = delete;
  StatementGate& operator=(const StatementGate&) = delete;

  bool fired() const;

  // The trace hook of SQLite; public only so the C callback can reach it.
  void on_statement(const char* sql);

 private:
  void install(bool on);

  const db::Pool& pool_;
  std::string prefix_;
  std::function<void()> action_;
  mutable std::mutex mutex_;
  bool fired_ = false;
};

}  // namespace kivo::testkit
