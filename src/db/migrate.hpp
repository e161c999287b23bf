#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "db/migrations.hpp"
#include "db/pool.hpp"

namespace kivo::db {

struct MigrationError {
  enum class Kind {
    database,           // no connection, a ledger statement, a repair or the commit failed
    dirty,              // the ledger holds a half-applied migration
    missing,            // the ledger holds a version this program does not know
    checksum_mismatch,  // an applied migration's text differs from ours
    migration_failed,   // a statement of a migration failed while it was applied
  };
  Kind kind;
  std::optional<std::int64_t> version;
  std::string text;
};

// Brings the database to the latest schema inside one write transaction: either everything
// needed is applied (and early texts of 12 and 13 repaired) or nothing changes.
std::expected<void, MigrationError> migrate(const Pool& pool);
// The same with another list, for databases built step by step.
std::expected<void, MigrationError> migrate(const Pool& pool, std::span<const Migration> list);

}  // namespace kivo::db
