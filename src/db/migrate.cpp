/*
 * Brings a workspace database up to a list of migrations inside one write transaction. A pass
 * creates the ledger if absent, stops at half-done or unknown entries, then walks the list,
 * applying what the ledger lacks and comparing checksums for the rest. A mismatch on version 12 or
 * 13 goes to its repair, and a successful repair starts a new pass from the top. Failures come
 * back as values and skip the commit; a db::Error thrown on the way becomes such a value in
 * migrate().
 */
#include "db/migrate.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "db/early_repairs.hpp"
#include "db/error.hpp"
#include "db/transaction.hpp"
#include "support/settings.hpp"

namespace kivo::db {

namespace {

using Kind = MigrationError::Kind;

// The rest brings its own leading space: " WHERE success = FALSE" gives "kivo_migrations WHERE
// success = FALSE".
std::string ledger(std::string_view rest) {
  return std::string(kLedgerTable) + std::string(rest);
}

std::unexpected<MigrationError> failure(Kind kind, std::int64_t version, std::string text) {
  return std::unexpected(MigrationError{kind, version, std::move(text)});
}

void create_ledger(Connection& conn) {
  conn.execute_script("CREATE TABLE IF NOT EXISTS " + ledger(R"( (
    version BIGINT PRIMARY KEY,
    description TEXT NOT NULL,
    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    success BOOLEAN NOT NULL,
    checksum BLOB NOT NULL,
    execution_time BIGINT NOT NULL
))"));
}

struct Applied {
  std::int64_t version;
  Blob checksum;
};

std::expected<void, MigrationError> apply(Connection& conn, const Migration& migration) {
  const auto started = std::chrono::steady_clock::now();
  {
    // Released only once both the migration's statements and its ledger row have gone through.
    Savepoint savepoint(conn, "kivo_migration");
    try {
      conn.execute_script(migration.sql);
    } catch (const Error& e) {
      return failure(Kind::migration_failed, migration.version,
                     "迁移 " + std::to_string(migration.version) + " 执行失败: " + e.what());
    }
    // Outside the try, so a failing insert reaches migrate() as a db::Error instead of counting as
    // migration_failed. The -1 holds the place until the time is known.
    conn.execute("INSERT INTO " + ledger(" (version, description, success, checksum,"
                                         " execution_time) VALUES (?, ?, TRUE, ?, -1)"),
                 migration.version, migration.description, Blob(migration.checksum));
    savepoint.release();
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now() - started);
  conn.execute("UPDATE " + ledger(" SET execution_time = ? WHERE version = ?"),
               static_cast<std::int64_t>(elapsed.count()), migration.version);
  return {};
}

std::expected<void, MigrationError> run_pass(Connection& conn, std::span<const Migration> list) {
  create_ledger(conn);

  {
    auto dirty = conn.prepare("SELECT version FROM " +
                              ledger(" WHERE success = FALSE ORDER BY version LIMIT 1"));
    if (dirty.step()) {
      const auto version = dirty.row().int64_at(0);
      return failure(Kind::dirty, version,
                     "迁移 " + std::to_string(version) + " 上次未完成，数据库处于半迁移状态");
    }
  }

  // Read before anything is applied, so migrations added in this pass are not compared with
  // themselves.
  std::vector<Applied> applied;
  {
    auto rows = conn.prepare("SELECT version, checksum FROM " + ledger(" ORDER BY version"));
    while (rows.step())
      applied.push_back({rows.row().int64("version"), rows.row().blob("checksum")});
  }
  // Comes before the first migration: with 17 in the ledger and a list ending at 16, nothing is
  // applied and 17 is reported.
  for (const auto& row : applied) {
    if (std::ranges::none_of(list, [&](const Migration& m) { return m.version == row.version; }))
      return failure(Kind::missing, row.version,
                     "数据库记录了本程序没有的迁移 " + std::to_string(row.version));
  }

  for (const auto& migration : list) {
    const auto recorded = std::ranges::find(applied, migration.version, &Applied::version);
    if (recorded == applied.end()) {
      if (auto result = apply(conn, migration); !result)
        return result;
      continue;
    }
    // Lengths count too, so a stored checksum that is not 48 bytes long is a mismatch.
    if (!std::ranges::equal(recorded->checksum.bytes, migration.checksum))
      return failure(Kind::checksum_mismatch, migration.version,
                     "迁移 " + std::to_string(migration.version) + " 已应用的文本与当前不一致");
  }
  return {};
}

std::expected<void, MigrationError> run(Connection& conn, std::span<const Migration> list) {
  for (;;) {
    auto pass = run_pass(conn, list);
    if (pass)
      return pass;
    const MigrationError& error = pass.error();
    if (error.kind != Kind::checksum_mismatch)
      return pass;
    // Starts as the mismatch itself, so a version without a repair returns it and ends the loop.
    // With both early texts present, 12 is repaired first, the next pass stops at 13, and the one
    // after that can finish.
    std::expected<void, MigrationError> repaired = pass;
    if (error.version == 12)
      repaired = upgrade_early_storyboard_table(conn, list, error);
    else if (error.version == 13)
      repaired = upgrade_early_product_schema(conn, list, error);
    if (!repaired)
      return repaired;
  }
}

}  // namespace

std::expected<void, MigrationError> migrate(const Pool& pool) {
  return migrate(pool, workspace_migrations());
}

std::expected<void, MigrationError> migrate(const Pool& pool, std::span<const Migration> list) {
  try {
    auto conn = pool.acquire();
    // Declared after conn, so it ends before the connection returns to the pool.
    Transaction transaction(*conn, Transaction::Mode::immediate);
    if (auto result = run(*conn, list); !result)
      return result;
    transaction.commit();
    return {};
  } catch (const Error& e) {
    return std::unexpected(MigrationError{Kind::database, std::nullopt, e.what()});
  }
}

}  // namespace kivo::db
