#include "db/transaction.hpp"

namespace kivo::db {

Transaction::Transaction(Connection& conn, Mode mode) : conn_(conn) {
  conn_.execute_script(mode == Mode::immediate ? "BEGIN IMMEDIATE" : "BEGIN");
}

Transaction::~Transaction() {
  if (open_ && !conn_.autocommit()) {
    try {
      conn_.execute_script("ROLLBACK");
    } catch (...) {
      // A rollback that fails leaves SQLite to roll back when the connection closes.
    }
  }
}

void Transaction::commit() {
  conn_.execute_script("COMMIT");
  open_ = false;
}

Savepoint::Savepoint(Connection& conn, std::string name) : conn_(conn), name_(std::move(name)) {
  conn_.execute_script("SAVEPOINT " + name_);
}

Savepoint::~Savepoint() {
  if (open_ && !conn_.autocommit()) {
    try {
      conn_.execute_script("ROLLBACK TO " + name_ + "; RELEASE " + name_);
    } catch (...) {
      // The enclosing transaction's rollback still undoes everything.
    }
  }
}

void Savepoint::release() {
  conn_.execute_script("RELEASE " + name_);
  open_ = false;
}

}  // namespace kivo::db
