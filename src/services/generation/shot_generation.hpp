#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "db/models/shot.hpp"
#include "db/models/shot_image.hpp"
#include "services/generation/references.hpp"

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

}  // namespace kivo::generation
