#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/value.hpp"
#include "support/json.hpp"

struct sqlite3_stmt;

namespace kivo::db {

// The current result row of a statement, read by column name. Every reader throws db::Error
// when the column is not in the result or holds NULL where a value is required, so a query
// that cannot deliver a record fails as a whole. Valid until the statement steps again.
class Row {
 public:
  // names: the statement's column names, looked up once per statement rather than per row.
  Row(sqlite3_stmt* stmt, const std::vector<std::string_view>& names)
      : stmt_(stmt), names_(&names) {}

  bool has_column(std::string_view name) const;
  bool is_null(std::string_view name) const;

  std::string text(std::string_view name) const;
  std::optional<std::string> optional_text(std::string_view name) const;
  std::int64_t int64(std::string_view name) const;
  std::int32_t int32(std::string_view name) const;
  std::optional<std::int64_t> optional_int64(std::string_view name) const;
  double real(std::string_view name) const;
  bool boolean(std::string_view name) const;
  Blob blob(std::string_view name) const;
  // NULL gives none; any other value must be JSON text.
  std::optional<json> optional_json(std::string_view name) const;

  // By position, for queries whose columns are not named.
  std::int64_t int64_at(int index) const;
  std::optional<std::string> optional_text_at(int index) const;

 private:
  int index_of(std::string_view name) const;
  // The index of a column that must be present; -1 when it holds NULL.
  int present(std::string_view name) const;
  int required(std::string_view name) const;

  sqlite3_stmt* stmt_;
  const std::vector<std::string_view>* names_;
};

}  // namespace kivo::db
