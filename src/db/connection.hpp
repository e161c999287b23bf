#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db/row.hpp"
#include "db/value.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace kivo::db {

namespace detail {

struct PreparedText {
  sqlite3_stmt* stmt = nullptr;
  // SQLite keeps the texts until the statement is finalised or prepared again after a schema
  // change, which `reprepared` counts.
  std::vector<std::string_view> column_names;
  int reprepared = 0;
  std::uint64_t last_used = 0;

  void read_column_names();
};

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};

using PreparedTexts = std::unordered_map<std::string, PreparedText, TextHash, std::equal_to<>>;

}  // namespace detail

// The statements a connection has prepared, kept for the next call with the same SQL text:
// preparing costs as much as running a short query. A statement in use is out of the cache, so
// the same text used twice at once gets a second statement.
class StatementCache {
 public:
  static constexpr std::size_t kMaxStatements = 128;

  StatementCache() = default;
  ~StatementCache();
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // A cached statement for sql, or one newly prepared; throws db::Error on bad SQL.
  detail::PreparedTexts::node_type take(sqlite3* db, std::string_view sql);
  // Resets the statement and keeps it; the least recently used one goes when the cache is full.
  void give_back(detail::PreparedTexts::node_type node);

 private:
  detail::PreparedTexts statements_;
  std::uint64_t uses_ = 0;
};

// One prepared statement. Values are always bound, never spliced into the SQL text.
class Statement {
 public:
  Statement(sqlite3* db, StatementCache& cache, std::string_view sql);
  ~Statement();
  Statement(Statement&& other) noexcept
      : db_(other.db_),
        cache_(other.cache_),
        node_(std::move(other.node_)),
        stmt_(std::exchange(other.stmt_, {})) {}
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;

  // Parameters are numbered from 1, as in SQLite.
  void bind(int index, std::nullptr_t);
  void bind(int index, std::nullopt_t) { bind(index, nullptr); }
  void bind(int index, std::int64_t value);
  void bind(int index, double value);
  void bind(int index, std::string_view value);
  void bind(int index, const Blob& value);
  void bind(int index, bool value) { bind(index, static_cast<std::int64_t>(value)); }
  void bind(int index, const char* value) { bind(index, std::string_view(value)); }
  void bind(int index, const std::string& value) { bind(index, std::string_view(value)); }
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, std::int64_t>) void bind(int index, T value) {
    bind(index, static_cast<std::int64_t>(value));
  }
  template <class T>
  void bind(int index, const std::optional<T>& value) {
    if (value)
      bind(index, *value);
    else
      bind(index, nullptr);
  }

  template <class... Args>
  void bind_all(const Args&... args) {
    int index = 0;
    (bind(++index, args), ...);
  }

  // Advances to the next row; false when the statement is done.
  bool step();
  Row row() const { return Row(stmt_, node_.mapped().column_names); }
  void reset();

 private:
  void check_bind(int rc);

  sqlite3* db_;
  StatementCache* cache_;
  detail::PreparedTexts::node_type node_;
  sqlite3_stmt* stmt_ = nullptr;
};

// One open SQLite connection with the workspace's settings: the file is created when missing,
// foreign keys are enforced and a statement meeting another connection's lock waits for the
// busy time-out of the settings before it fails.
class Connection {
 public:
  // Throws db::Error when the file cannot be opened or the path is not UTF-8.
  explicit Connection(const std::filesystem::path& path);
  ~Connection();
  Connection(Connection&& other) noexcept
      : db_(std::exchange(other.db_, nullptr)), statements_(std::move(other.statements_)) {}
  Connection& operator=(Connection&&) = delete;
  Connection(const Connection&) = delete;

  // Runs SQL text of one or more statements without parameters, as migrations need.
  void execute_script(std::string_view sql);

  Statement prepare(std::string_view sql) { return Statement(db_, *statements_, sql); }

  // Runs one statement to its end; returns the number of rows it changed.
  template <class... Args>
  std::int64_t execute(std::string_view sql, const Args&... args) {
    Statement stmt = prepare(sql);
    stmt.bind_all(args...);
    while (stmt.step()) {
    }
    return changes();
  }

  // Reads every row into T through T::from_row; a row that does not decode fails the query.
  template <class T, class... Args>
  std::vector<T> query(std::string_view sql, const Args&... args) {
    Statement stmt = prepare(sql);
    stmt.bind_all(args...);
    std::vector<T> rows;
    while (stmt.step())
      rows.push_back(T::from_row(stmt.row()));
    return rows;
  }

  template <class T, class... Args>
  std::optional<T> query_one(std::string_view sql, const Args&... args) {
    Statement stmt = prepare(sql);
    stmt.bind_all(args...);
    if (!stmt.step())
      return std::nullopt;
    return T::from_row(stmt.row());
  }

  std::int64_t changes() const;
  std::int64_t last_insert_rowid() const;
  // True when no transaction is open.
  bool autocommit() const;
  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
  // Finalised before the handle closes.
  std::unique_ptr<StatementCache> statements_ = std::make_unique<StatementCache>();
};

// The text of SQLite's last error on this handle, for db::Error.
[[noreturn]] void throw_sqlite_error(sqlite3* db, int rc);

}  // namespace kivo::db
