/*
 * Brings workspaces into different starting states, runs db::migrate on them and checks the
 * result, the ledger and the schema. The states come from migrating with a shortened or altered
 * list and then editing the database with SQL. The table test takes a snapshot between that
 * preparation and the run under test; where an error is expected, its kind and version are
 * compared and a second snapshot must equal the first. Two smaller tests cover a repeated run and
 * a write lock held by another connection.
 */
#include "db/migrate.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db/error.hpp"
#include "db/transaction.hpp"
#include "support/hashing.hpp"
#include "testkit/scoped_settings.hpp"
#include "testkit/test_workspace.hpp"

namespace kivo {
namespace {

using db::Migration;
using Kind = db::MigrationError::Kind;
using testkit::TestWorkspace;

// Copies the leading n entries, so first(11) stands for a workspace last opened when 11 migrations
// existed. n must not exceed the length of the list, because the end iterator is computed without
// a check.
std::vector<Migration> first(std::size_t n) {
  const auto all = db::workspace_migrations();
  return {all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n)};
}

// An entry with the same version is replaced in place; otherwise the replacement goes to the end.
// So with(first(11), early_12()) has 12 entries, while a new 16 put into first(16) still leaves
// 16. Appending keeps the versions ascending only if the new one is the highest.
std::vector<Migration> with(std::vector<Migration> list, Migration replacement) {
  for (auto& m : list) {
    if (m.version == replacement.version)
      m = replacement;
  }
  if (std::ranges::none_of(list,
                           [&](const Migration& m) { return m.version == replacement.version; }))
    list.push_back(replacement);
  return list;
}

// Version v sits at index v - 1, which holds while the versions run from 1 without gaps. The
// result refers into the list itself, so that list has to outlive the call.
const Migration& current(std::int64_t version) {
  return db::workspace_migrations()[version - 1];
}

// Version and description equal those of the built-in migration 12; the SQL text, and with it the
// checksum, is what tells the two apart.
Migration early_12() {
  return Migration::make(12, "storyboard settlement", db::kEarlyStoryboardSettlementSql);
}
Migration early_13() {
  return Migration::make(13, "product references", db::kEarlyProductReferencesSql);
}

// ASSERT_TRUE needs a void function and leaves only this helper when it fails, so the calling test
// carries on after the recorded failure.
void migrate_or_fail(TestWorkspace& ws, std::span<const Migration> list) {
  const auto result = db::migrate(ws.pool(), list);
  ASSERT_TRUE(result) << result.error().text;
}

// The borrowed connection is a temporary and goes back to the pool at the end of the statement,
// before the caller's next step.
void run(TestWorkspace& ws, std::string_view sql) {
  ws.pool().acquire()->execute_script(sql);
}

// The rest is appended as it is, so it has to begin with its own space.
std::string ledger_table(std::string_view rest) {
  return std::string(db::kLedgerTable) + std::string(rest);
}

// Everything a failed run must leave untouched: the schema, the ledger and the rows of the
// tables the cases write.
std::string snapshot(TestWorkspace& ws) {
  auto conn = ws.pool().acquire();
  std::string out;
  const auto collect = [&](std::string_view sql) {
    auto stmt = conn->prepare(sql);
    while (stmt.step())
      out += stmt.row().optional_text_at(0).value_or("NULL") + "\n";
  };
  // Automatic indexes have no SQL text in sqlite_schema; without coalesce the whole concatenated
  // line would become NULL and lose their names.
  collect(
      "SELECT type || ' ' || name || ' ' || coalesce(sql, '') FROM sqlite_schema ORDER BY name");
  // A file that was never migrated has no ledger, and preparing a query on a missing table fails.
  // The schema text collected so far tells whether the table is there.
  if (out.find(std::string(db::kLedgerTable)) != std::string::npos)
    collect("SELECT version || ' ' || success || ' ' || hex(checksum) FROM " +
            ledger_table(" ORDER BY version"));
  collect("SELECT group_concat(name) FROM pragma_table_info('characters')");
  return out;
}

// Rows marked as not successful are left out, so a version missing here was either never recorded
// or recorded as failed.
std::vector<std::int64_t> ledger_versions(TestWorkspace& ws) {
  auto conn = ws.pool().acquire();
  auto stmt =
      conn->prepare("SELECT version FROM " + ledger_table(" WHERE success ORDER BY version"));
  std::vector<std::int64_t> out;
  while (stmt.step())
    out.push_back(stmt.row().int64_at(0));
  return out;
}

// The 16 is the length of the built-in list. A new migration means raising it here as well as in
// the first(16) calls.
std::vector<std::int64_t> all_versions() {
  std::vector<std::int64_t> out;
  for (std::int64_t v = 1; v <= 16; ++v)
    out.push_back(v);
  return out;
}

// Compares against the built-in texts, so after an early 12 or 13 it passes only if the ledger row
// now carries the current checksum. An empty ledger gives true, which is why at_latest also
// compares the versions.
bool ledger_has_current_checksums(TestWorkspace& ws) {
  auto conn = ws.pool().acquire();
  auto stmt = conn->prepare("SELECT version, checksum, execution_time FROM " +
                            ledger_table(" ORDER BY version"));
  while (stmt.step()) {
    const auto row = stmt.row();
    if (row.blob("checksum") != db::Blob(current(row.int64("version")).checksum) ||
        row.int64("execution_time") < 0)
      return false;
  }
  return true;
}

// Reads the first column of the first row. A missing row and a NULL value give different strings,
// so a failed comparison shows which of them occurred.
std::string text(TestWorkspace& ws, std::string_view sql) {
  auto conn = ws.pool().acquire();
  auto stmt = conn->prepare(sql);
  if (!stmt.step())
    return "<no row>";
  return stmt.row().optional_text_at(0).value_or("NULL");
}

struct MigrateCase {
  std::string_view name;
  std::function<void(TestWorkspace&)> prepare;
  // The list the run uses; the 16 when empty.
  std::vector<Migration> list;
  // Empty means the run has to succeed; otherwise the snapshot comparison applies too.
  std::optional<Kind> error;
  std::optional<std::int64_t> error_version;
  // Runs after the result has been compared, and may be left empty.
  std::function<void(TestWorkspace&)> check;
};

TEST(Migrate, Cases) {
  const auto nothing = [](TestWorkspace&) {};
  const auto fully_migrated = [](TestWorkspace& ws) { migrate_or_fail(ws, first(16)); };
  const auto at_latest = [](TestWorkspace& ws) {
    EXPECT_EQ(ledger_versions(ws), all_versions());
    EXPECT_TRUE(ledger_has_current_checksums(ws));
  };
  // One committed and one uncommitted row, so a conversion that reset the flag to a constant would
  // be noticed.
  const auto with_early_12 = [](TestWorkspace& ws) {
    migrate_or_fail(ws, with(first(11), early_12()));
    run(ws,
        "INSERT INTO storyboard_settlements (request_id, committed) VALUES ('r1', 1), ('r2', 0)");
  };
  const auto with_early_13 = [](TestWorkspace& ws) {
    migrate_or_fail(ws, with(first(12), early_13()));
    run(ws,
        "INSERT INTO characters (id, name, appearance, kind) VALUES ('c', 'n', 'a', 'product')");
  };

  // The first statement is valid and the second has a syntax error after the comma, so the
  // migration stops with one table already created.
  std::vector<Migration> breaking_16 =
      with(first(16),
           Migration::make(16, "image projects",
                           "CREATE TABLE image_project_references (project_id TEXT NOT NULL);\n"
                           "CREATE TABLE image_project_outputs (id TEXT PRIMARY KEY,);\n"));

  const std::vector<MigrateCase> cases = {
      {"new file", nothing, {}, std::nullopt, std::nullopt, at_latest},
      {"ledger 1 to 11",
       [](TestWorkspace& ws) {
         migrate_or_fail(ws, first(11));
         run(ws, "INSERT INTO projects (id, name) VALUES ('p', 'kept')");
       },
       {},
       std::nullopt,
       std::nullopt,
       [&](TestWorkspace& ws) {
         at_latest(ws);
         EXPECT_EQ(text(ws, "SELECT name FROM projects"), "kept");
       }},
      {"early 12 with rows kept",
       with_early_12,
       {},
       std::nullopt,
       std::nullopt,
       [&](TestWorkspace& ws) {
         at_latest(ws);
         // The inner SELECT sorts the rows before group_concat joins them. A row with request r1,
         // committed 1 and a time stamp becomes "r1=1:1".
         EXPECT_EQ(text(ws,
                        "SELECT group_concat(request_id || '=' || committed || ':' || "
                        "(created_at IS NOT NULL), ',') FROM "
                        "(SELECT * FROM storyboard_settlements ORDER BY request_id)"),
                   "r1=1:1,r2=0:1");
         EXPECT_EQ(text(ws, "SELECT count(*) FROM sqlite_schema WHERE name LIKE '%v12_early'"),
                   "0");
       }},
      {"early 12 changed by hand",
       [&](TestWorkspace& ws) {
         with_early_12(ws);
         // The ledger still holds the early checksum, but the table no longer looks the way the
         // early text left it. The run has to refuse it instead of converting it.
         run(ws, "ALTER TABLE storyboard_settlements ADD COLUMN note TEXT");
       },
       {},
       Kind::checksum_mismatch,
       12,
       {}},
      {"early 13",
       with_early_13,
       {},
       std::nullopt,
       std::nullopt,
       [&](TestWorkspace& ws) {
         at_latest(ws);
         // The early row stays a product, and the two columns that came later show their defaults:
         // 0, and NULL printed as 'none'.
         EXPECT_EQ(text(ws,
                        "SELECT kind || ' ' || product_restore_active || ' ' || "
                        "coalesce(product_generation_id, 'none') FROM characters"),
                   "product 0 none");
       }},
      {"early 13 with product_restore_active already",
       [&](TestWorkspace& ws) {
         with_early_13(ws);
         // Adds by hand a column that the conversion of an early 13 would bring, so the schema
         // matches neither text and the run must report a mismatch.
         run(ws,
             "ALTER TABLE characters ADD COLUMN product_restore_active INTEGER NOT NULL DEFAULT 0");
       },
       {},
       Kind::checksum_mismatch,
       13,
       {}},
      {"early 12 and early 13",
       [](TestWorkspace& ws) {
         migrate_or_fail(ws, with(with(first(11), early_12()), early_13()));
       },
       {},
       std::nullopt,
       std::nullopt,
       at_latest},
      {"ledger row 17",
       [&](TestWorkspace& ws) {
         fully_migrated(ws);
         run(ws, "INSERT INTO " + ledger_table(" (version, description, success, checksum, "
                                               "execution_time) VALUES (17, 'x', 1, x'00', 1)"));
       },
       {},
       Kind::missing,
       17,
       {}},
      {"success 0",
       [&](TestWorkspace& ws) {
         fully_migrated(ws);
         // Two rows are marked, and the expected version 5 shows that the lowest one is reported.
         run(ws, "UPDATE " + ledger_table(" SET success = 0 WHERE version IN (5, 9)"));
       },
       {},
       Kind::dirty,
       5,
       {}},
      {"mismatch on version 3",
       [&](TestWorkspace& ws) {
         fully_migrated(ws);
         // 48 bytes is the length of a SHA-384 digest, so the value differs in content and not in
         // size.
         run(ws, "UPDATE " + ledger_table(" SET checksum = zeroblob(48) WHERE version = 3"));
       },
       {},
       Kind::checksum_mismatch,
       3,
       {}},
      {"mismatch on version 12 that is not the early text",
       [&](TestWorkspace& ws) {
         fully_migrated(ws);
         // Version 12 has one accepted older text; this shows that other checksums for it are
         // still refused.
         run(ws, "UPDATE " + ledger_table(" SET checksum = zeroblob(48) WHERE version = 12"));
       },
       {},
       Kind::checksum_mismatch,
       12,
       {}},
      {"migration 16 fails half way", [](TestWorkspace& ws) { migrate_or_fail(ws, first(11)); },
       breaking_16, Kind::migration_failed, 16,
       [](TestWorkspace& ws) {
         // Versions 12 to 15 come before the failing 16 in the same run, yet the ledger ends at
         // 11: the pending migrations are undone together, not one by one.
         EXPECT_EQ(ledger_versions(ws),
                   std::vector<std::int64_t>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
         EXPECT_EQ(text(ws,
                        "SELECT count(*) FROM sqlite_schema WHERE name IN "
                        "('storyboard_settlements', 'clothing_source_images', "
                        "'image_project_references')"),
                   "0");
       }},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new workspace for each case keeps the edits of one from reaching the next.
    TestWorkspace ws(TestWorkspace::NotMigrated{});
    c.prepare(ws);
    // Has to come after prepare, because the state to be preserved is the prepared one.
    const std::string before = snapshot(ws);
    const auto result = c.list.empty() ? db::migrate(ws.pool()) : db::migrate(ws.pool(), c.list);
    if (c.error) {
      // A failed ASSERT leaves the whole test, so the remaining cases do not run; the EXPECT lines
      // below let the loop go on.
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind, *c.error) << result.error().text;
      EXPECT_EQ(result.error().version, c.error_version);
      EXPECT_FALSE(result.error().text.empty());
      EXPECT_EQ(snapshot(ws), before);
    } else {
      ASSERT_TRUE(result) << result.error().text;
    }
    if (c.check)
      c.check(ws);
  }
}

TEST(Migrate, SecondRunChangesNothing) {
  TestWorkspace ws;
  const std::string before = snapshot(ws);
  ASSERT_TRUE(db::migrate(ws.pool()));
  EXPECT_EQ(snapshot(ws), before);
}

// Another connection holding the write lock past the busy time-out makes BEGIN IMMEDIATE fail.
TEST(Migrate, WriteLockHeldElsewhereIsADatabaseError) {
  testkit::ScopedSettings scoped;
  // A short limit keeps the test quick, as the lock is never released while migrate waits.
  scoped->db.busy_timeout = std::chrono::milliseconds(20);
  TestWorkspace ws(TestWorkspace::NotMigrated{});
  // Opened beside the pool, so the lock belongs to a connection that migrate cannot borrow. The
  // transaction lasts until the end of the test.
  db::Connection other(ws.database());
  db::Transaction holding(other, db::Transaction::Mode::immediate);
  const auto result = db::migrate(ws.pool());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, Kind::database);
}

}  // namespace
}  // namespace kivo
