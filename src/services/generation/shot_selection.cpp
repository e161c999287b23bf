/*
 * Stores a generated picture and makes it the selected image of its shot. A caller saves the file
 * first and passes the resulting key on; the rows are then written in one transaction, and the new
 * row is read back by its id. The file lies outside the transaction, so it is removed by hand when
 * the rows fail.
 */
#include "services/generation/shot_selection.hpp"

#include "db/in_transaction.hpp"
#include "services/storage/media_store.hpp"
#include "support/error.hpp"
#include "support/ids.hpp"

namespace kivo::generation {
namespace {

using db::models::ShotImage;

void write_selection(const db::Pool& pool, const std::string& image_id,
                     const NewSelectedImage& image, const SelectionWording& wording) {
  // The old flags are cleared before the insert because the UPDATE matches every image of the
  // shot: run afterwards, it would unflag the new row as well.
  db::in_transaction(pool, {.commit = wording.commit_failed}, [&](db::Connection& conn) {
    db::or_app_error("取消旧选用失败: ", [&] {
      conn.execute("UPDATE shot_images SET is_selected = 0 WHERE shot_id = ?", image.shot_id);
    });
    db::or_app_error(wording.insert_failed, [&] {
      conn.execute(
          "INSERT INTO shot_images (id, shot_id, storage_key, prompt, params, is_selected) "
          "VALUES (?, ?, ?, ?, ?, 1)",
          image_id, image.shot_id, image.storage_key, image.prompt, dump_json(image.params));
    });
    db::or_app_error("更新分镜选用失败: ", [&] {
      conn.execute(
          "UPDATE shots SET selected_image_id = ?, status = ?, "
          "updated_at = strftime('%Y-%m-%dT%H:%M:%SZ', 'now') WHERE id = ?",
          image_id, image.shot_status, image.shot_id);
    });
  });
}

}  // namespace

std::string save_image_file(const std::filesystem::path& storage_dir, std::string_view bytes,
                            std::string_view extension) {
  auto key = storage::try_save_image(storage_dir, bytes, extension);
  if (!key)
    throw AppError::error("写入 storage 文件失败");
  return *std::move(key);
}

ShotImage insert_selected_image(const db::Pool& pool, const std::filesystem::path& storage_dir,
                                const NewSelectedImage& image, const SelectionWording& wording) {
  const std::string image_id = new_id();
  try {
    write_selection(pool, image_id, image, wording);
  } catch (...) {
    // Any exception type leads here, and the bare throw passes it on unchanged.
    storage::delete_image(storage_dir, image.storage_key);
    throw;
  }
  // Kept outside the try block: after the commit a row names the file, so a failed read must not
  // delete it.
  return read_image(pool, image_id, wording.read_failed);
}

ShotImage read_image(const db::Pool& pool, std::string_view image_id,
                     std::string_view failure_prefix) {
  auto row = db::or_app_error(failure_prefix, [&] {
    return pool.query_one<ShotImage>("SELECT * FROM shot_images WHERE id = ?", image_id);
  });
  if (!row)
    throw AppError::error(std::string(failure_prefix) + "no row found");
  return *std::move(row);
}

}  // namespace kivo::generation
