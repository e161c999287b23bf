#pragma once

#include <filesystem>
#include <span>

#include "db/pool.hpp"
#include "services/video/rewrite/answer.hpp"
#include "services/video/rewrite/snapshot.hpp"

namespace kivo::video::rewrite {

// Writes the rewritten act in one transaction that holds the write lock before it compares the
// act with the snapshot; any difference refuses the write. The act's images and character
// bindings go, and after the commit so do image files no row names any more. Throws AppError;
// then nothing was written.
void apply(const db::Pool& pool, const std::filesystem::path& storage_dir,
           const RewriteSnapshot& snapshot, std::span<const RewrittenShot> parsed);

}  // namespace kivo::video::rewrite
