#pragma once

#include <filesystem>

#include "db/pool.hpp"

namespace kivo::styles {

// Aligns the workspace's system styles with the built-in list: a built-in style whose name no
// style bears yet is added with its preview saved into the storage folder, and system styles
// no longer built in are removed. Runs statement by statement, so an interrupted run is
// completed by the next one. Throws AppError.
void seed_system_styles(const db::Pool& pool, const std::filesystem::path& storage_folder);

}  // namespace kivo::styles
