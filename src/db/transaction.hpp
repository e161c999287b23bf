#pragma once

#include <string>

#include "db/connection.hpp"

namespace kivo::db {

// A transaction that rolls back unless committed.
class Transaction {
 public:
  enum class Mode { deferred, immediate };

  // immediate takes the write lock before the first read ("BEGIN IMMEDIATE").
  explicit Transaction(Connection& conn, Mode mode = Mode::deferred);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void commit();

 private:
  Connection& conn_;
  bool open_ = true;
};

// A nested transaction inside an open one; rolled back to its start unless released.
class Savepoint {
 public:
  // The name is ours, never input: it is part of the SQL text.
  Savepoint(Connection& conn, std::string name);
  ~Savepoint();
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;

  void release();

 private:
  Connection& conn_;
  std::string name_;
  bool open_ = true;
};

}  // namespace kivo::db
