#pragma once

#include <filesystem>

namespace kivo::db {
class Pool;
}

namespace kivo::seed {

// Aligns the built-in art styles of a workspace with the ones this program ships.
void seed_system_styles(const db::Pool& pool, const std::filesystem::path& storage_dir);

}  // namespace kivo::seed
