/*
 * Turns the columns of a statement's current row into C++ values. A name is looked up by index_of;
 * present then tells a missing column, which throws, from a NULL, which gives -1; required refuses
 * the NULL as well. The readers fetch the value by the index that comes back, and the optional
 * ones stop at present so that NULL becomes nullopt. The two positional readers make the same
 * checks themselves, against the statement's column count.
 */
#include "db/row.hpp"

#include <sqlite3.h>

#include <limits>

#include "db/error.hpp"

namespace kivo::db {

// A linear, case-sensitive search; when two columns share a name, the first one wins.
int Row::index_of(std::string_view name) const {
  const auto& names = *names_;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name)
      return static_cast<int>(i);
  }
  return -1;
}

int Row::present(std::string_view name) const {
  const int index = index_of(name);
  if (index < 0)
    throw Error("查询结果缺少列 " + std::string(name));
  return sqlite3_column_type(stmt_, index) == SQLITE_NULL ? -1 : index;
}

int Row::required(std::string_view name) const {
  const int index = present(name);
  if (index < 0)
    throw Error("列 " + std::string(name) + " 不应为空");
  return index;
}

bool Row::has_column(std::string_view name) const {
  return index_of(name) >= 0;
}

bool Row::is_null(std::string_view name) const {
  return present(name) < 0;
}

namespace {

std::string column_text(sqlite3_stmt* stmt, int index) {
  // The text is fetched before its length: the first call may convert the value to UTF-8, and the
  // byte count must describe that form. Passing the length keeps any NUL inside the text.
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
  return std::string(bytes ? bytes : "",
                     static_cast<std::size_t>(sqlite3_column_bytes(stmt, index)));
}

}  // namespace

std::string Row::text(std::string_view name) const {
  return column_text(stmt_, required(name));
}

std::optional<std::string> Row::optional_text(std::string_view name) const {
  const int index = present(name);
  if (index < 0)
    return std::nullopt;
  return column_text(stmt_, index);
}

std::int64_t Row::int64(std::string_view name) const {
  return sqlite3_column_int64(stmt_, required(name));
}

std::int32_t Row::int32(std::string_view name) const {
  const std::int64_t value = int64(name);
  // Checked on the 64-bit value, before the cast could lose bits: 2147483647 passes, 2147483648
  // throws.
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max())
    throw Error("列 " + std::string(name) + " 超出 32 位整数范围");
  return static_cast<std::int32_t>(value);
}

std::optional<std::int64_t> Row::optional_int64(std::string_view name) const {
  const int index = present(name);
  if (index < 0)
    return std::nullopt;
  return sqlite3_column_int64(stmt_, index);
}

double Row::real(std::string_view name) const {
  return sqlite3_column_double(stmt_, required(name));
}

bool Row::boolean(std::string_view name) const {
  // Any nonzero integer counts as true, 2 and -1 included; NULL throws in int64.
  return int64(name) != 0;
}

Blob Row::blob(std::string_view name) const {
  const int index = required(name);
  // SQLite gives a null pointer for a zero-length blob, so the size is then taken as 0 and the
  // result is an empty Blob.
  const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, index));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index));
  return Blob(std::span<const std::uint8_t>(bytes, bytes ? size : 0));
}

std::optional<json> Row::optional_json(std::string_view name) const {
  const int index = present(name);
  if (index < 0)
    return std::nullopt;
  auto value = parse_json(column_text(stmt_, index));
  if (!value)
    throw Error("列 " + std::string(name) + " 不是有效的 JSON");
  return value;
}

std::int64_t Row::int64_at(int index) const {
  // SQLite leaves reads outside the row undefined, so the index is checked first: with two
  // columns, 0 and 1 pass, 2 and -1 throw.
  if (index < 0 || index >= sqlite3_column_count(stmt_))
    throw Error("查询结果缺少第 " + std::to_string(index) + " 列");
  if (sqlite3_column_type(stmt_, index) == SQLITE_NULL)
    throw Error("第 " + std::to_string(index) + " 列不应为空");
  return sqlite3_column_int64(stmt_, index);
}

std::optional<std::string> Row::optional_text_at(int index) const {
  if (index < 0 || index >= sqlite3_column_count(stmt_))
    throw Error("查询结果缺少第 " + std::to_string(index) + " 列");
  if (sqlite3_column_type(stmt_, index) == SQLITE_NULL)
    return std::nullopt;
  return column_text(stmt_, index);
}

}  // namespace kivo::db
