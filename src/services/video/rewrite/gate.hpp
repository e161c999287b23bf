#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.hpp"

namespace kivo::video::rewrite {

// Whether a segment's error text is the video service's content-moderation refusal, in any of
// the forms it has used. Letter case is ignored, by full Unicode lower-casing.
bool is_moderation_error(std::string_view error);

// Passes only when the group's newest segment failed (or was put back) with a moderation refusal
// and covers exactly these shots in this order. Throws AppError otherwise.
void ensure_latest_moderation_failure(db::Connection& conn, std::string_view project_id,
                                      std::int64_t group_index,
                                      const std::vector<std::string>& shot_ids);

}  // namespace kivo::video::rewrite
