/*
 * Gathers the reference pictures of a shot's characters as data URLs. One query picks an image
 * key, voice and product details for each bound character, and database errors leave as AppError
 * with a fixed prefix. The records then go to the second function, which opens the files under the
 * storage folder and passes their bytes to the encoder, skipping those it cannot open.
 */
#include "services/generation_references.hpp"

#include <fstream>
#include <iterator>

#include "db/error.hpp"
#include "db/pool.hpp"
#include "services/reference_encoding.hpp"
#include "services/storage.hpp"
#include "support/error.hpp"

namespace kivo::generation {
namespace {

// COALESCE tries the newest primary image, then the newest of any kind; rowid settles equal
// created_at values. The voice is given only for kind 'person' and is NULL for the others.
constexpr std::string_view kReferenceQuery =
    "SELECT c.id AS character_id, c.name, COALESCE( (SELECT storage_key FROM character_images "
    "WHERE character_id = c.id AND is_primary = 1 ORDER BY created_at DESC, rowid DESC LIMIT 1), "
    "(SELECT storage_key FROM character_images WHERE character_id = c.id ORDER BY created_at "
    "DESC, rowid DESC LIMIT 1)) AS storage_key, CASE WHEN c.kind = 'person' THEN c.voice_id END "
    "AS voice_id, (c.kind = 'product') AS is_product, c.product_size FROM characters c JOIN "
    "shot_characters sc ON sc.character_id = c.id WHERE sc.shot_id = ? ORDER BY c.name, c.id";

// Gives the pool the from_row it needs to build a CharacterReference. The column names must match
// the aliases in kReferenceQuery, so change both together.
struct ReferenceRow {
  CharacterReference reference;
  static ReferenceRow from_row(const db::Row& row) {
    return {{
        .character_id = row.text("character_id"),
        .name = row.text("name"),
        .storage_key = row.optional_text("storage_key"),
        .voice_id = row.optional_text("voice_id"),
        .is_product = row.boolean("is_product"),
        .product_size = row.optional_text("product_size"),
    }};
  }
};

// The stored file of a key read from a row; a key that is no storage key never becomes a path.
std::optional<std::string> read_stored_file(const std::filesystem::path& storage_dir,
                                            std::string_view key) {
  // Checked before the join because an absolute right-hand path replaces the left one: storage_dir
  // / "/x" is just "/x".
  if (!storage::is_valid_filename(key))
    return std::nullopt;
  std::ifstream in(storage_dir / key, std::ios::binary);
  if (!in)
    return std::nullopt;
  // An empty file gives an empty string, not nullopt, so it still reaches the encoder.
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad())
    return std::nullopt;
  return bytes;
}

}  // namespace

std::vector<CharacterReference> character_reference_images(const db::Pool& pool,
                                                           std::string_view shot_id) {
  std::vector<ReferenceRow> rows;
  try {
    rows = pool.query<ReferenceRow>(kReferenceQuery, shot_id);
  } catch (const db::Error& e) {
    throw AppError::error(std::string("读取角色参考图失败: ") + e.what());
  }
  std::vector<CharacterReference> references;
  references.reserve(rows.size());
  // The rows are local and not used again, so their strings are moved out instead of copied.
  for (auto& row : rows)
    references.push_back(std::move(row.reference));
  return references;
}

std::vector<std::string> reference_data_urls(const std::filesystem::path& storage_dir,
                                             const std::vector<CharacterReference>& references) {
  std::vector<std::string> urls;
  for (const auto& reference : references) {
    if (!reference.storage_key)
      continue;
    const auto bytes = read_stored_file(storage_dir, *reference.storage_key);
    if (bytes)
      urls.push_back(compressed_reference_data_url(*reference.storage_key, *bytes));
  }
  return urls;
}

}  // namespace kivo::generation
