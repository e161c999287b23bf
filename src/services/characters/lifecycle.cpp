/*
 * Carries a stored character through what can follow its creation: listing, promoting and deleting
 * images, saving it, making a new sheet and removing it. Each entry point first loads the row,
 * which ends with not_found for an unknown id, then checks and writes. That first look is outside
 * any transaction, so writes that depend on the status test it again in SQL or under the write
 * lock. Files are deleted only after the rows naming them are gone. Regeneration marks the row and
 * hands the work to a task, tied to it by a generation id.
 */
#include "services/characters/lifecycle.hpp"

#include "db/error.hpp"
#include "db/in_transaction.hpp"
#include "services/characters/edits.hpp"
#include "services/characters/sheet.hpp"
#include "services/characters/sources.hpp"
#include "services/storage/media_store.hpp"
#include "services/styles/checks.hpp"
#include "support/error.hpp"
#include "support/files.hpp"
#include "support/ids.hpp"

namespace kivo::characters {
namespace {

using db::models::Character;
using db::models::CharacterImage;

constexpr std::string_view kStatusChanged = "该条目的状态已变化，请刷新后重试";

AppError invalid_character(std::string_view message) {
  return {std::string(message), "invalid_character"};
}

// Status and image count come from one SELECT, so the removal rules judge both at the same moment.
struct ProductState {
  std::string status;
  std::int64_t images = 0;
  static ProductState from_row(const db::Row& row) {
    return {row.text("status"), row.int64("images")};
  }
};

struct ImageId {
  std::string value;
  static ImageId from_row(const db::Row& row) { return {row.text("id")}; }
};

struct StorageKey {
  std::string value;
  static StorageKey from_row(const db::Row& row) { return {row.text("storage_key")}; }
};

// Source is either the pool or the connection of an open transaction, so the same lookup serves a
// first check and a repeat under the lock. Matching on character_id as well makes another
// character's image answer as not found.
template <class Source>
CharacterImage image_of(Source& source, const Character& character, std::string_view image_id) {
  auto image = db::or_app_error("查询图片失败: ", [&] {
    return source.template query_one<CharacterImage>(
        "SELECT * FROM character_images WHERE id = ? AND character_id = ?", image_id, character.id);
  });
  if (!image)
    throw AppError::not_found("图片不存在");
  return *std::move(image);
}

// A product's images are its sheet: a saved one keeps one, a generating one keeps all.
void check_product_image_removal(db::Connection& conn, const Character& character) {
  const auto state = db::or_app_error("读取产品设定图失败: ", [&] {
    auto found = conn.query_one<ProductState>(
        "SELECT status, (SELECT COUNT(*) FROM character_images WHERE character_id = c.id) AS "
        "images FROM characters c WHERE c.id = ?",
        character.id);
    // Thrown as db::Error so that or_app_error turns it into an AppError with the prefix above.
    if (!found)
      throw db::Error("角色不存在");
    return *std::move(found);
  });
  // The count still includes the image about to go: an active product with 2 images may lose one,
  // with 1 it is refused. A pending or failed product may lose its last.
  if (state.status == "active" && state.images <= 1)
    throw AppError::invalid_image("已保存的产品至少需要保留一张设定图");
  if (state.status == "generating")
    throw AppError::invalid_image("产品设定图生成中，请完成后再删除");
}

// A missing image, a refused name and an absent file all give false. The name is checked before it
// is joined to the storage folder.
bool primary_file_exists(const Workspace& workspace, const std::optional<CharacterImage>& image) {
  if (!image || !storage::is_valid_filename(image->storage_key))
    return false;
  return files::is_existing_file(workspace.storage_dir / image->storage_key);
}

// The checks a new sheet needs of the stored texts and sources, inside the caller's transaction.
void check_regeneration_material(db::Connection& conn, const Character& character,
                                 const std::optional<std::string>& token) {
  if (character.kind == "product") {
    validate_product_text(character.name, character.appearance, character.product_size);
    validate_product_material(character.appearance,
                              has_reference_sources(conn, character.id, SourceKind::product));
    return;
  }
  // A person needs the token only when clothing sources are stored, which is why this waits for
  // the transaction instead of being checked up front like a product's token.
  if (has_reference_sources(conn, character.id, SourceKind::clothing))
    require_clothing_token(token);
}

}  // namespace

std::vector<CharacterImageOut> list_character_images(const Workspace& workspace,
                                                     std::string_view character_id) {
  const db::Pool& pool = *workspace.pool;
  const Character character = load_character(pool, character_id);
  const auto images = db::or_app_error("查询参考图失败: ", [&] {
    return pool.query<CharacterImage>(
        "SELECT * FROM character_images WHERE character_id = ? ORDER BY is_primary DESC, "
        "created_at ASC",
        character.id);
  });
  std::vector<CharacterImageOut> out;
  out.reserve(images.size());
  for (const CharacterImage& image : images)
    out.push_back(image_to_out(image));
  return out;
}

CharacterImageOut set_primary_character_image(const Workspace& workspace,
                                              std::string_view character_id,
                                              std::string_view image_id) {
  const db::Pool& pool = *workspace.pool;
  const Character character = load_character(pool, character_id);
  const CharacterImage image = image_of(pool, character, image_id);
  db::in_transaction(pool, {.commit = "提交主图失败: "}, [&](db::Connection& conn) {
    db::or_app_error("更新主图失败: ", [&] {
      // One statement sets and clears the flags: with images a, b and c and b chosen, the
      // comparison gives 0, 1 and 0, so there is never a moment with two primaries.
      conn.execute("UPDATE character_images SET is_primary = (id = ?) WHERE character_id = ?",
                   image.id, character.id);
    });
  });
  // The row loaded earlier still carries the old flag, so the answer is built from a fresh read.
  const auto reread = db::or_app_error("重读图片失败: ", [&] {
    auto found =
        pool.query_one<CharacterImage>("SELECT * FROM character_images WHERE id = ?", image.id);
    if (!found)
      throw db::Error("图片不存在");
    return *std::move(found);
  });
  return image_to_out(reread);
}

void delete_character_image(const Workspace& workspace, std::string_view character_id,
                            std::string_view image_id) {
  const db::Pool& pool = *workspace.pool;
  const Character character = load_character(pool, character_id);
  // Called only for its not_found error, which refuses an unknown image before the write lock is
  // taken.
  image_of(pool, character, image_id);
  std::string storage_key;
  db::in_write_transaction(pool, {.commit = "提交删除失败: "}, [&](db::Connection& conn) {
    // Read again under the write lock: the primary flag may have moved since the first look.
    const CharacterImage image = image_of(conn, character, image_id);
    // Kept outside the transaction because the row is gone by the time the file is deleted.
    storage_key = image.storage_key;
    if (character.kind == "product")
      check_product_image_removal(conn, character);
    db::or_app_error("删除图片失败: ",
                     [&] { conn.execute("DELETE FROM character_images WHERE id = ?", image.id); });
    // Only the loss of the primary moves the flag. With a oldest and c primary, deleting c
    // promotes a, while deleting b changes nothing; when no image remains, oldest is empty and
    // nobody is promoted.
    if (image.is_primary) {
      const auto oldest = db::or_app_error("查询候选主图失败: ", [&] {
        return conn.query_one<ImageId>(
            "SELECT id FROM character_images WHERE character_id = ? ORDER BY created_at ASC "
            "LIMIT 1",
            character.id);
      });
      if (oldest) {
        db::or_app_error("提升主图失败: ", [&] {
          conn.execute("UPDATE character_images SET is_primary = 1 WHERE id = ?", oldest->value);
        });
      }
    }
  });
  // Reached only after the commit. Deleting the file earlier would leave a row without its file if
  // the transaction failed.
  storage::delete_image(workspace.storage_dir, storage_key);
}

CharacterOut finalize_character(const Workspace& workspace, std::string_view character_id) {
  const db::Pool& pool = *workspace.pool;
  const Character character = load_character(pool, character_id);
  if (character.status != "pending")
    throw invalid_character("仅待保存的角色可执行保存");
  const auto primary = db::or_app_error("查询主图失败: ", [&] {
    return pool.query_one<CharacterImage>(
        "SELECT * FROM character_images WHERE character_id = ? AND is_primary = 1 LIMIT 1",
        character.id);
  });
  if (!primary_file_exists(workspace, primary))
    throw AppError::invalid_image("形象图文件缺失，请重新生成");
  // The status is tested again in the WHERE clause because the checks above ran outside a
  // transaction; a character that left 'pending' meanwhile gives 0 changed rows and the error
  // below.
  const auto changed = db::or_app_error("更新角色失败: ", [&] {
    return pool.execute(
        "UPDATE characters SET status = 'active', error = NULL, updated_at = "
        "strftime('%Y-%m-%dT%H:%M:%SZ', 'now') WHERE id = ? AND status = 'pending'",
        character.id);
  });
  if (changed != 1)
    throw invalid_character(kStatusChanged);
  return get_character(pool, character.id);
}

CharacterOut regenerate_character_image(const Workspace& workspace, std::string_view character_id,
                                        const std::optional<std::string>& token) {
  constexpr std::string_view kFailed = "更新角色失败: ";
  const db::Pool& pool = *workspace.pool;
  const Character character = load_character(pool, character_id);
  if (character.kind == "product")
    require_product_token(token);
  if (character.status == "generating")
    throw AppError::error("该角色正在生成中");
  styles::require_style_id(pool, character.style_id);

  // The old status is kept for both outcomes: product_restore_active for a failure, the task's
  // target status for a success. An active character ends 'active' either way; a pending or failed
  // one ends 'pending' on success and 'failed' otherwise.
  const bool was_active = character.status == "active";
  // Each run gets its own id, so a task left from an earlier run no longer matches the row.
  const std::string generation_id = new_id();
  db::in_write_transaction(pool, {kFailed, kFailed}, [&](db::Connection& conn) {
    check_regeneration_material(conn, character, token);
    const auto changed = db::or_app_error(kFailed, [&] {
      // Compares with the status loaded earlier. If two requests both saw 'pending', the first
      // sets 'generating' and the second changes 0 rows and throws, so only one task starts.
      return conn.execute(
          "UPDATE characters SET status = 'generating', error = NULL, product_restore_active = "
          "?, product_generation_id = ? WHERE id = ? AND status = ?",
          was_active, generation_id, character.id, character.status);
    });
    if (changed != 1)
      throw invalid_character(kStatusChanged);
  });
  // Must follow the commit: the task begins by looking for a 'generating' row with this generation
  // id and gives up if there is none.
  start_character_image({workspace.pool, workspace.storage_dir, character.id,
                         was_active ? "active" : "pending", token, generation_id});
  return get_character(pool, character.id);
}

void delete_character(const Workspace& workspace, std::string_view character_id) {
  constexpr std::string_view kFailed = "删除角色失败: ";
  const db::Pool& pool = *workspace.pool;
  const Character character = load_character(pool, character_id);
  std::vector<StorageKey> keys;
  db::in_write_transaction(pool, {kFailed, kFailed}, [&](db::Connection& conn) {
    // Collected before the DELETE and in the same transaction, since the image rows that hold the
    // keys go with the character.
    keys = db::or_app_error("收集角色图失败: ", [&] {
      return conn.query<StorageKey>(
          "SELECT storage_key FROM character_images WHERE character_id = ?", character.id);
    });
    // A plain person's running sheet task finds no row and cleans up after itself; products
    // and clothed persons wait for theirs.
    const auto deleted = db::or_app_error(kFailed, [&] {
      return conn.execute(
          "DELETE FROM characters WHERE id = ? AND (status != 'generating' OR (kind != 'product' "
          "AND NOT EXISTS (SELECT 1 FROM clothing_source_images WHERE character_id = ?)))",
          character.id, character.id);
    });
    if (deleted == 0)
      throw invalid_character("设定图生成中，请完成后再删除");
  });
  for (const StorageKey& key : keys)
    storage::delete_image(workspace.storage_dir, key.value);
}

}  // namespace kivo::characters
