/*
 * Gives a shot its images by upload, by choice from its history or by generation, and lists that
 * history. Each entry point loads the shot first, so an unknown id is reported before anything is
 * written. An upload passes the extension and structure checks before its bytes are saved.
 * Uploading and generating hand the storing over to the generation service, whereas
 * select_shot_image updates the image flags and the shot row itself in one transaction.
 */
#include "services/shots/images.hpp"

#include <algorithm>
#include <array>

#include "db/in_transaction.hpp"
#include "services/generation/shot_selection.hpp"
#include "services/project_base/lookup.hpp"
#include "support/error.hpp"
#include "support/image_codec.hpp"
#include "support/image_structure.hpp"
#include "support/text.hpp"

namespace kivo::shots {
namespace {

using db::models::Shot;
using db::models::ShotImage;

// Entries must be lower case, because upload_extension lower-cases the name's ending before it
// searches here. The refusal message is built from the same list.
constexpr std::array<std::string_view, 4> kUploadExtensions = {"png", "jpg", "jpeg", "webp"};

std::string accepted_extensions_message() {
  std::string message = "仅支持 ";
  for (std::size_t i = 0; i < kUploadExtensions.size(); ++i) {
    if (i)
      message += ", ";
    message += kUploadExtensions[i];
  }
  return message + " 图片";
}

// The lower-cased text after the name's last dot, when it is an accepted extension.
std::string upload_extension(std::string_view filename) {
  const auto dot = filename.rfind('.');
  const std::string extension = dot == std::string_view::npos
                                    ? std::string()
                                    : text::to_lower_ascii(filename.substr(dot + 1));
  // "photo.PNG" gives "png". A name that ends in a dot gives an empty extension, which is not in
  // the list and is refused like a name without a dot.
  if (dot == std::string_view::npos ||
      std::ranges::find(kUploadExtensions, extension) == kUploadExtensions.end()) {
    throw AppError::invalid_image(accepted_extensions_message());
  }
  return extension;
}

// The picture must be what its name says, with a header libvips reads within the decode limits
// and a structure whole to its end. A full decode would cost several times the upload itself.
void check_picture(std::string_view bytes, std::string_view extension) {
  // No test for JPEG is needed: upload_extension lets four endings through, and the two left over,
  // jpg and jpeg, mean the same format.
  const bool png = extension == "png", webp = extension == "webp";
  const image_codec::Format named = png    ? image_codec::Format::png
                                    : webp ? image_codec::Format::webp
                                           : image_codec::Format::jpeg;
  const auto not_valid = [&] {
    return AppError::invalid_image(std::string("请上传有效的 ") +
                                   (png    ? "PNG"
                                    : webp ? "WebP"
                                           : "JPG") +
                                   " 图片");
  };
  // The bytes decide, not the name: a PNG called photo.jpg fails here with the JPG message.
  if (image_codec::sniff(bytes) != named)
    throw not_valid();
  const auto header = image_codec::probe(bytes);
  // This has to be tested before the general failure below, so that the user learns that a smaller
  // picture would do.
  if (!header && header.error() == image_codec::DecodeError::too_large)
    throw AppError::invalid_image("图片像素过大，请缩小后重试");
  if (!header || !image_structure::is_whole(named, bytes))
    throw not_valid();
}

}  // namespace

ShotImageOut upload_shot_image(const Workspace& workspace, std::string_view shot_id,
                               std::string_view bytes, const std::string& filename) {
  const db::Pool& pool = *workspace.pool;
  const Shot shot = load_shot(pool, shot_id);
  const std::string extension = upload_extension(filename);
  if (bytes.empty())
    throw AppError::invalid_image("图片为空");
  check_picture(bytes, extension);

  // The file is saved while this struct is being filled, so it exists before insert_selected_image
  // is asked to store a row with its key. The uploaded name survives only in params.
  generation::NewSelectedImage image{
      .shot_id = shot.id,
      .storage_key = generation::save_image_file(workspace.storage_dir, bytes, extension),
      .prompt = std::nullopt,
      .params = json{{"filename", filename}, {"source", "upload"}},
      .shot_status = "replaced",
  };
  return image_to_out(generation::insert_selected_image(pool, workspace.storage_dir, image,
                                                        {.insert_failed = "写入上传图失败: ",
                                                         .commit_failed = "提交上传失败: ",
                                                         .read_failed = "读取上传图失败: "}));
}

ShotImageOut select_shot_image(const Workspace& workspace, std::string_view shot_id,
                               std::string_view image_id) {
  const db::Pool& pool = *workspace.pool;
  const Shot shot = load_shot(pool, shot_id);
  // The shot id is part of the condition, so an image that belongs to another shot counts as not
  // found.
  const auto image = db::or_app_error("查询图片失败: ", [&] {
    return pool.query_one<ShotImage>("SELECT * FROM shot_images WHERE id = ? AND shot_id = ?",
                                     image_id, shot.id);
  });
  if (!image)
    throw AppError::not_found("图片不存在");
  db::in_transaction(pool, {.commit = "提交选用失败: "}, [&](db::Connection& conn) {
    db::or_app_error("更新选用状态失败: ", [&] {
      // The comparison yields 1 for the chosen image and 0 for the shot's others, so one statement
      // sets the new flag and clears the old one.
      conn.execute("UPDATE shot_images SET is_selected = (id = ?) WHERE shot_id = ?", image->id,
                   shot.id);
    });
    db::or_app_error("更新分镜选用失败: ", [&] {
      // The choice is stored twice, as the image's flag and as this id, and both must change in
      // the same transaction. A status other than "pending", such as "replaced", is kept.
      conn.execute(
          "UPDATE shots SET selected_image_id = ?, status = CASE WHEN status = 'pending' THEN "
          "'generated' ELSE status END, updated_at = strftime('%Y-%m-%dT%H:%M:%SZ', 'now') "
          "WHERE id = ?",
          image->id, shot.id);
    });
  });
  return image_to_out(generation::read_image(pool, image->id, "重读图片失败: "));
}

std::vector<ShotImageOut> list_shot_images(const Workspace& workspace, std::string_view shot_id) {
  const db::Pool& pool = *workspace.pool;
  const Shot shot = load_shot(pool, shot_id);
  const auto images = db::or_app_error("查询生成图失败: ", [&] {
    return pool.query<ShotImage>(
        "SELECT * FROM shot_images WHERE shot_id = ? ORDER BY is_selected DESC, created_at DESC",
        shot.id);
  });
  return images_to_out(images);
}

ShotImageOut generate_shot_image(const Workspace& workspace, std::string_view shot_id,
                                 generation::GenParams options,
                                 const std::optional<std::string>& token) {
  const db::Pool& pool = *workspace.pool;
  const Shot shot = load_shot(pool, shot_id);
  // The options came by value, so this overwrites the style prompt in this call's copy and leaves
  // the caller's object alone.
  options.project_style_prompt = project_base::require_project_style(pool, shot.project_id);
  return image_to_out(
      generation::generate_for_shot(pool, workspace.storage_dir, shot, token, options));
}

}  // namespace kivo::shots
