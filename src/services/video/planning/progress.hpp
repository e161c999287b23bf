#pragma once

#include <string_view>

#include "db/pool.hpp"

namespace kivo::video {

// True when every group of the video project's current plan has a finished segment with a file,
// and no segment of an older grouping is left over. Only reads; throws AppError.
bool project_is_complete(const db::Pool& pool, std::string_view project_id);

}  // namespace kivo::video
