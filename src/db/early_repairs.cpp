/*
 * Brings databases built from an early text of migration 12 or 13 to the current schema. Each
 * upgrade first proves, from the ledger checksum and the stored schema, that the database really
 * has the early form, and otherwise hands back the caller's mismatch with nothing changed. Only
 * then does it alter the tables and record the current checksum. Neither upgrade opens a
 * transaction, so undoing a half-finished one is up to the caller.
 */
#include "db/early_repairs.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "support/hashing.hpp"

namespace kivo::db {

namespace {

// The result points into the caller's list and lives no longer than it.
const Migration* find_version(std::span<const Migration> list, std::int64_t version) {
  const auto it =
      std::ranges::find_if(list, [&](const Migration& m) { return m.version == version; });
  return it == list.end() ? nullptr : &*it;
}

// SQLite stores a CREATE statement without its closing semicolon, so migration text must lose it
// before the two are compared: "CREATE TABLE t (a);\n" becomes "CREATE TABLE t (a)". Any other
// character, a space included, ends the stripping.
std::string_view without_trailing_terminators(std::string_view sql) {
  while (!sql.empty() && (sql.back() == ';' || sql.back() == '\n'))
    sql.remove_suffix(1);
  return sql;
}

// A recorded blob of a different length compares as unequal.
bool same_bytes(const Blob& recorded, const Checksum& checksum) {
  return std::ranges::equal(recorded.bytes, checksum);
}

// The recorded checksum of a successful ledger row, or none when the row is absent.
std::optional<Blob> recorded_checksum(Connection& conn, std::int64_t version) {
  auto stmt = conn.prepare("SELECT checksum FROM " + std::string(kLedgerTable) +
                           " WHERE version = ? AND success = 1");
  stmt.bind_all(version);
  if (!stmt.step())
    return std::nullopt;
  return stmt.row().blob("checksum");
}

// A missing table and a null sql column both give an empty result, which the upgrades treat as a
// mismatch.
std::optional<std::string> stored_create_statement(Connection& conn, std::string_view table) {
  auto stmt = conn.prepare("SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = ?");
  stmt.bind_all(table);
  if (!stmt.step())
    return std::nullopt;
  return stmt.row().optional_text("sql");
}

// The current migration of this version when the ledger holds the early text's checksum for it;
// null otherwise.
const Migration* recorded_as_early(Connection& conn, std::span<const Migration> list,
                                   std::int64_t version, std::string_view early_sql) {
  const Migration* current = find_version(list, version);
  const auto recorded = recorded_checksum(conn, version);
  // An unknown version, a missing successful row and a checksum of any other text all count as not
  // early.
  if (!current || !recorded || !same_bytes(*recorded, hashing::sha384(early_sql)))
    return nullptr;
  return current;
}

void record_current_checksum(Connection& conn, const Migration& current) {
  conn.execute("UPDATE " + std::string(kLedgerTable) + " SET checksum = ? WHERE version = ?",
               Blob(current.checksum), current.version);
}

// Equality covers every field, so comparing two vectors of shapes also checks the number and order
// of the columns.
struct ColumnShape {
  std::string name;
  std::string type;
  bool not_null;
  std::optional<std::string> default_value;

  bool operator==(const ColumnShape&) const = default;
};

}  // namespace

std::expected<void, MigrationError> upgrade_early_storyboard_table(Connection& conn,
                                                                   std::span<const Migration> list,
                                                                   const MigrationError& mismatch) {
  const Migration* current = recorded_as_early(conn, list, 12, kEarlyStoryboardSettlementSql);
  if (!current)
    return std::unexpected(mismatch);
  const auto stored = stored_create_statement(conn, "storyboard_settlements");
  // The stored text must match exactly, since the steps below assume the early columns.
  if (!stored || *stored != without_trailing_terminators(kEarlyStoryboardSettlementSql))
    return std::unexpected(mismatch);

  // The old table is moved aside first because the current migration creates one under the same
  // name. Its rows are then copied across, and the renamed table is dropped only after the copy.
  conn.execute_script(
      "ALTER TABLE storyboard_settlements RENAME TO storyboard_settlements_v12_early");
  conn.execute_script(current->sql);
  conn.execute_script(
      "INSERT INTO storyboard_settlements (request_id, committed)\n"
      "         SELECT request_id, committed FROM storyboard_settlements_v12_early");
  conn.execute_script("DROP TABLE storyboard_settlements_v12_early");
  // Recorded last, so an exception in an earlier step does not reach the ledger update.
  record_current_checksum(conn, *current);
  return {};
}

std::expected<void, MigrationError> upgrade_early_product_schema(Connection& conn,
                                                                 std::span<const Migration> list,
                                                                 const MigrationError& mismatch) {
  const Migration* current = recorded_as_early(conn, list, 13, kEarlyProductReferencesSql);
  if (!current)
    return std::unexpected(mismatch);

  // Takes the part after the first blank line, which must be just the CREATE statement of
  // product_source_images. For "A;\n\nB;\n" the blank line is found at 2, the rest from 4 is
  // "B;\n", and stripping leaves "B".
  const auto blank_line = kEarlyProductReferencesSql.find("\n\n");
  const auto expected_sources =
      without_trailing_terminators(kEarlyProductReferencesSql.substr(blank_line + 2));
  const auto sources = stored_create_statement(conn, "product_source_images");
  if (!sources || *sources != expected_sources)
    return std::unexpected(mismatch);
  // Here only the kind check is looked for in the stored text; the columns that matter are
  // compared one by one below.
  const auto characters = stored_create_statement(conn, "characters");
  if (!characters || characters->find("CHECK (kind IN ('person', 'product'))") == std::string::npos)
    return std::unexpected(mismatch);

  std::vector<ColumnShape> columns;
  // The query also asks for the two columns added further down. If either already exists, its
  // extra row makes the comparison fail, so ALTER TABLE never meets a duplicate name.
  auto stmt = conn.prepare(
      "SELECT name, type, \"notnull\", dflt_value FROM pragma_table_info('characters')\n"
      "           WHERE name IN ('kind', 'product_size', 'product_restore_active', "
      "'product_generation_id')\n"
      "           ORDER BY cid");
  while (stmt.step()) {
    const Row row = stmt.row();
    columns.push_back({row.text("name"), row.text("type"), row.boolean("notnull"),
                       row.optional_text("dflt_value")});
  }
  // SQLite reports a default as SQL text, which is why 'person' keeps its quotes here. The order
  // matters too: kind has to come before product_size.
  const std::vector<ColumnShape> early_columns = {
      {"kind", "TEXT", true, "'person'"},
      {"product_size", "TEXT", false, std::nullopt},
  };
  if (columns != early_columns)
    return std::unexpected(mismatch);

  // SQLite accepts a new NOT NULL column only with a non-null default, so existing rows read 0 for
  // product_restore_active and null for product_generation_id.
  conn.execute_script(
      "ALTER TABLE characters ADD COLUMN product_restore_active INTEGER NOT NULL DEFAULT 0;\n"
      "         ALTER TABLE characters ADD COLUMN product_generation_id TEXT;");
  record_current_checksum(conn, *current);
  return {};
}

}  // namespace kivo::db
