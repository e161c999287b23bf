#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "services/generation/character_reference.hpp"

namespace kivo::db {
class Pool;
}

namespace kivo::generation {

// The characters bound to the shot, by name then id, each with its newest primary image (else
// its newest image). AppError "读取角色参考图失败: …" when the statement fails.
std::vector<CharacterReference> character_reference_images(const db::Pool& pool,
                                                           std::string_view shot_id);

// The data URLs of the references' pictures in list order, in a 768 box. A reference without a
// picture, with a key that is no storage key, or whose file cannot be read is left out.
std::vector<std::string> reference_data_urls(const std::filesystem::path& storage_dir,
                                             const std::vector<CharacterReference>& references);

}  // namespace kivo::generation
