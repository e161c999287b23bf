#pragma once

#include <expected>
#include <span>

#include "db/connection.hpp"
#include "db/migrate.hpp"

namespace kivo::db {

// Each repair runs on the migration connection inside its transaction. It declines (returning
// the mismatch that started it) unless the database holds exactly the early text's schema;
// database failures throw db::Error.

// Version 12 applied from the early text, which lacked created_at: rebuilds the table keeping
// its rows.
std::expected<void, MigrationError> upgrade_early_storyboard_table(Connection& conn,
                                                                   std::span<const Migration> list,
                                                                   const MigrationError& mismatch);

// Version 13 applied from the early text, which lacked two characters columns: adds them.
std::expected<void, MigrationError> upgrade_early_product_schema(Connection& conn,
                                                                 std::span<const Migration> list,
                                                                 const MigrationError& mismatch);

}  // namespace kivo::db
