/*
 * Wraps an SQLite handle and its prepared statements, turning SQLite failures into db::Error. A
 * Statement takes a node out of the connection's cache, binds and steps it, and gives the node
 * back in its destructor. Statements keep raw pointers to the handle and the cache, so they must
 * be gone before their Connection is destroyed.
 */
#include "db/connection.hpp"

#include <sqlite3.h>

#include <algorithm>

#include "db/error.hpp"
#include "support/settings.hpp"
#include "support/text.hpp"

namespace kivo::db {

// Without a handle only the result code is left to describe the failure; with one, the handle
// gives the fuller message and the extended code.
void throw_sqlite_error(sqlite3* db, int rc) {
  const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  throw Error(message ? message : sqlite3_errstr(rc), db ? sqlite3_extended_errcode(db) : rc);
}

void detail::PreparedText::read_column_names() {
  const int count = sqlite3_column_count(stmt);
  column_names.clear();
  column_names.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const char* name = sqlite3_column_name(stmt, i);
    column_names.emplace_back(name ? name : "");
  }
  // The last argument 0 reads the counter without resetting it, so step can compare later readings
  // with this one.
  reprepared = sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_REPREPARE, 0);
}

StatementCache::~StatementCache() {
  for (auto& [sql, prepared] : statements_)
    sqlite3_finalize(prepared.stmt);
}

detail::PreparedTexts::node_type StatementCache::take(sqlite3* db, std::string_view sql) {
  if (auto it = statements_.find(sql); it != statements_.end())
    return statements_.extract(it);
  detail::PreparedText prepared;
  const int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &prepared.stmt, nullptr);
  if (rc != SQLITE_OK)
    throw_sqlite_error(db, rc);
  // SQLite reports success but yields no statement when the text is empty or holds only comments.
  if (!prepared.stmt)
    throw Error("空的 SQL 语句");
  prepared.read_column_names();
  // A node of its own, so that giving it back costs no allocation.
  detail::PreparedTexts one;
  one.emplace(std::string(sql), std::move(prepared));
  return one.extract(one.begin());
}

// Resetting alone keeps the bound values, so they are cleared as well; otherwise the next user of
// this text could run with old parameters. The reset's result is ignored because it only repeats
// an error of the last step.
void StatementCache::give_back(detail::PreparedTexts::node_type node) {
  sqlite3_stmt* stmt = node.mapped().stmt;
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  node.mapped().last_used = ++uses_;
  // With 128 texts cached, returning a 129th distinct one first drops the entry with the smallest
  // last_used, so the count stays at 128. A text already present needs no room.
  if (statements_.size() >= kMaxStatements && !statements_.contains(node.key())) {
    auto oldest = std::ranges::min_element(
        statements_, {}, [](const auto& entry) { return entry.second.last_used; });
    sqlite3_finalize(oldest->second.stmt);
    statements_.erase(oldest);
  }
  auto result = statements_.insert(std::move(node));
  // The same text was in use twice at once: one statement for it is enough.
  if (!result.inserted)
    sqlite3_finalize(result.node.mapped().stmt);
}

// The members are initialised in the order of their declaration, so node_ must stay declared ahead
// of stmt_, which is read from it.
Statement::Statement(sqlite3* db, StatementCache& cache, std::string_view sql)
    : db_(db), cache_(&cache), node_(cache.take(db, sql)), stmt_(node_.mapped().stmt) {}

Statement::~Statement() {
  // A moved-from Statement has a null stmt_ and therefore gives nothing back.
  if (stmt_)
    cache_->give_back(std::move(node_));
}

void Statement::check_bind(int rc) {
  if (rc != SQLITE_OK)
    throw_sqlite_error(db_, rc);
}

void Statement::bind(int index, std::nullptr_t) {
  check_bind(sqlite3_bind_null(stmt_, index));
}

void Statement::bind(int index, std::int64_t value) {
  check_bind(sqlite3_bind_int64(stmt_, index, value));
}

void Statement::bind(int index, double value) {
  check_bind(sqlite3_bind_double(stmt_, index, value));
}

// SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's buffer may go away
// before the statement is stepped. The blob overload does the same.
void Statement::bind(int index, std::string_view value) {
  check_bind(
      sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

void Statement::bind(int index, const Blob& value) {
  check_bind(
      sqlite3_bind_blob64(stmt_, index, value.bytes.data(), value.bytes.size(), SQLITE_TRANSIENT));
}

bool Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) {
    // A schema change since the statement was prepared may have changed its columns.
    if (sqlite3_stmt_status(stmt_, SQLITE_STMTSTATUS_REPREPARE, 0) != node_.mapped().reprepared)
      node_.mapped().read_column_names();
    return true;
  }
  if (rc == SQLITE_DONE)
    return false;
  throw_sqlite_error(db_, rc);
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

Connection::Connection(const std::filesystem::path& path) {
  // SQLite takes file names as UTF-8 and would misread other bytes.
  if (!text::is_valid_utf8(path.native()))
    throw Error("数据库路径不是有效的 UTF-8 文本");
  const int rc =
      sqlite3_open_v2(path.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // The handle carries the reason even when the open failed; read it before closing.
    try {
      throw_sqlite_error(db_, rc);
    } catch (...) {
      sqlite3_close_v2(db_);
      db_ = nullptr;
      throw;
    }
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, static_cast<int>(settings().db.busy_timeout.count()));
  // The destructor does not run for an object whose constructor throws, so the handle has to be
  // closed here by hand.
  try {
    execute_script("PRAGMA foreign_keys = ON");
  } catch (...) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw;
  }
}

Connection::~Connection() {
  // Members are destroyed only after this body, so the cache is emptied explicitly to finalise its
  // statements before the handle closes.
  statements_.reset();
  if (db_)
    sqlite3_close_v2(db_);
}

void Connection::execute_script(std::string_view sql) {
  // sqlite3_exec needs a terminated string; the copy also keeps embedded texts intact.
  const std::string text(sql);
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    // The message is copied before sqlite3_free releases it.
    std::string reason = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    throw Error(reason, sqlite3_extended_errcode(db_));
  }
}

// Counts the rows of the latest completed INSERT, UPDATE or DELETE; other statements leave the
// earlier count standing.
std::int64_t Connection::changes() const {
  return sqlite3_changes64(db_);
}

std::int64_t Connection::last_insert_rowid() const {
  return sqlite3_last_insert_rowid(db_);
}

bool Connection::autocommit() const {
  return sqlite3_get_autocommit(db_) != 0;
}

}  // namespace kivo::db
