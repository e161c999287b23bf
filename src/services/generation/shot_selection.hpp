#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "db/models/shot_image.hpp"
#include "support/json.hpp"

namespace kivo::db {
class Pool;
}

namespace kivo::generation {

// A new image of a shot that becomes the shot's selected image.
struct NewSelectedImage {
  std::string shot_id;
  std::string storage_key;
  std::optional<std::string> prompt;
  json params;
  std::string shot_status;  // what the shot's status becomes
};

// How one caller words its failures; each prefix is followed by the database's own text.
struct SelectionWording {
  std::string_view insert_failed;
  std::string_view commit_failed;
  std::string_view read_failed;
};

// The bytes stored under a new storage key: AppError "写入 storage 文件失败" otherwise.
std::string save_image_file(const std::filesystem::path& storage_dir, std::string_view bytes,
                            std::string_view extension);

// In one transaction: every image of the shot unflagged, the new one inserted flagged and named
// as the shot's selection. When the transaction fails no row names the stored file, so it is
// removed. Gives the row read back after the commit.
db::models::ShotImage insert_selected_image(const db::Pool& pool,
                                            const std::filesystem::path& storage_dir,
                                            const NewSelectedImage& image,
                                            const SelectionWording& wording);

// Reads one image row; a missing row fails like a failed statement.
db::models::ShotImage read_image(const db::Pool& pool, std::string_view image_id,
                                 std::string_view failure_prefix);

}  // namespace kivo::generation
