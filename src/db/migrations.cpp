/*
 * Turns the embedded SQL files into the migration list, taking version and description from each
 * file name and hashing the bytes. The list is built on first use and then shared by all callers.
 */
#include "db/migrations.hpp"

#include <charconv>
#include <stdexcept>
#include <vector>

#include "embedded/migrations.hpp"
#include "support/hashing.hpp"

namespace kivo::db {

// Keeps only a view of the SQL, so the text must outlive the Migration.
Migration Migration::make(std::int64_t version, std::string description, std::string_view sql) {
  return {version, std::move(description), sql, hashing::sha384(sql)};
}

namespace {

// "0012_storyboard_settlement.sql" is version 12, described as "storyboard settlement".
Migration from_file(std::string_view name, std::string_view bytes) {
  const auto underscore = name.find('_');
  const auto dot = name.rfind(".sql");
  std::int64_t version = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + underscore, version);
  if (underscore == std::string_view::npos || dot == std::string_view::npos || ec != std::errc{} ||
      end != name.data() + underscore)
    throw std::logic_error("bad migration file name: " + std::string(name));
  // For "0012_storyboard_settlement.sql" the underscore is at 4 and the dot at 26, leaving 21
  // characters from position 5.
  std::string description(name.substr(underscore + 1, dot - underscore - 1));
  for (char& c : description) {
    if (c == '_')
      c = ' ';
  }
  return Migration::make(version, std::move(description), bytes);
}

}  // namespace

std::span<const Migration> workspace_migrations() {
  // Keeps the embedded order without sorting; a bad file name throws, and the next call tries
  // again.
  static const std::vector<Migration> list = [] {
    std::vector<Migration> out;
    for (const auto& file : embedded::migrations())
      out.push_back(from_file(file.name, file.bytes));
    return out;
  }();
  return list;
}

}  // namespace kivo::db
