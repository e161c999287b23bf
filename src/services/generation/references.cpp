/*
 * Finds the characters bound to a shot and turns their stored pictures into data URLs for a
 * request body. The query step yields records that may carry a storage key; the second step reads
 * the file behind each key and re-encodes it, needing only the storage folder and not the
 * database.
 */
#include "services/generation/references.hpp"

#include "db/or_app_error.hpp"
#include "db/pool.hpp"
#include "services/generation/reference_encoding.hpp"
#include "services/storage/media_store.hpp"
#include "support/error.hpp"

namespace kivo::generation {
namespace {

// The rowid breaks ties between images with the same created_at, so the choice is stable. A
// character without images still gives a row, with a NULL storage_key.
constexpr std::string_view kReferenceQuery =
    "SELECT c.id AS character_id, c.name, COALESCE( (SELECT storage_key FROM character_images "
    "WHERE character_id = c.id AND is_primary = 1 ORDER BY created_at DESC, rowid DESC LIMIT 1), "
    "(SELECT storage_key FROM character_images WHERE character_id = c.id ORDER BY created_at "
    "DESC, rowid DESC LIMIT 1)) AS storage_key, CASE WHEN c.kind = 'person' THEN c.voice_id END "
    "AS voice_id, (c.kind = 'product') AS is_product, c.product_size FROM characters c JOIN "
    "shot_characters sc ON sc.character_id = c.id WHERE sc.shot_id = ? ORDER BY c.name, c.id";

}  // namespace

std::vector<CharacterReference> character_reference_images(const db::Pool& pool,
                                                           std::string_view shot_id) {
  return db::or_app_error("读取角色参考图失败: ",
                          [&] { return pool.query<CharacterReference>(kReferenceQuery, shot_id); });
}

std::vector<std::string> reference_data_urls(const std::filesystem::path& storage_dir,
                                             const std::vector<CharacterReference>& references) {
  std::vector<std::string> urls;
  for (const auto& reference : references) {
    // Skipped references leave no gap: if the second of three has no key, the third's URL lands at
    // index 1, so positions don't match the input.
    if (!reference.storage_key)
      continue;
    const auto bytes = storage::read_stored(storage_dir, *reference.storage_key);
    if (bytes)
      urls.push_back(compressed_reference_data_url(*reference.storage_key, *bytes));
  }
  return urls;
}

}  // namespace kivo::generation
