#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/models/shot.hpp"
#include "db/models/shot_image.hpp"
#include "services/character_reference.hpp"

namespace kivo::db {
class Pool;
}

namespace kivo::generation {

// The options of one shot's generation.
struct GenParams {
  // Recorded with the image, never sent.
  std::optional<std::int64_t> seed;
  std::optional<double> reference_strength;
  // Used when not empty, else the project's ratio, else "1:1".
  std::optional<std::string> aspect_ratio;
  // The project's style prompt as the caller resolved it; used when the shot has neither a
  // style of its own nor a style hint.
  std::optional<std::string> project_style_prompt;
};

// The whole per-shot pipeline: style, aspect ratio, prompt, the characters' reference pictures,
// one image request (a placeholder when the token is absent or empty), the stored file, and the
// new row made the shot's selection in one transaction. The shot is used as given. Throws
// AppError; nothing in the database changes on failure.
db::models::ShotImage generate_for_shot(const db::Pool& pool,
                                        const std::filesystem::path& storage_dir,
                                        const db::models::Shot& shot,
                                        const std::optional<std::string>& token,
                                        const GenParams& options);

// The characters bound to the shot, by name then id, each with its newest primary image (else
// its newest image). AppError "读取角色参考图失败: …" when the statement fails.
std::vector<CharacterReference> character_reference_images(const db::Pool& pool,
                                                           std::string_view shot_id);

// The data URLs of the references' pictures in list order, in a 768 box. A reference without a
// picture, with a key that is no storage key, or whose file cannot be read is left out.
std::vector<std::string> reference_data_urls(const std::filesystem::path& storage_dir,
                                             const std::vector<CharacterReference>& references);

}  // namespace kivo::generation
