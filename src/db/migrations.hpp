#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kivo::db {

using Checksum = std::array<std::uint8_t, 48>;

// One forward-only schema step: its SQL text and the SHA-384 of exactly those bytes.
struct Migration {
  std::int64_t version;
  std::string description;
  std::string_view sql;
  Checksum checksum;

  static Migration make(std::int64_t version, std::string description, std::string_view sql);
};

// The 16 workspace migrations in version order, from the embedded "NNNN_description.sql" files.
std::span<const Migration> workspace_migrations();

// The ledger of applied migrations inside each workspace database.
inline constexpr std::string_view kLedgerTable = "kivo_migrations";

// Texts of migrations 12 and 13 as some older workspaces applied them.
inline constexpr std::string_view kEarlyStoryboardSettlementSql =
    "CREATE TABLE storyboard_settlements (\n"
    "    request_id TEXT PRIMARY KEY,\n"
    "    committed INTEGER NOT NULL DEFAULT 0\n"
    ");\n";
inline constexpr std::string_view kEarlyProductReferencesSql =
    "ALTER TABLE characters ADD COLUMN kind TEXT NOT NULL DEFAULT 'person'\n"
    "    CHECK (kind IN ('person', 'product'));\n"
    "ALTER TABLE characters ADD COLUMN product_size TEXT;\n"
    "\n"
    "CREATE TABLE product_source_images (\n"
    "    character_id TEXT NOT NULL REFERENCES characters(id) ON DELETE CASCADE,\n"
    "    position INTEGER NOT NULL,\n"
    "    data_url TEXT NOT NULL,\n"
    "    PRIMARY KEY (character_id, position)\n"
    ");\n";

}  // namespace kivo::db
