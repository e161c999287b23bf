#pragma once

#include <optional>
#include <string>

namespace kivo::db {
class Pool;
}

namespace kivo::styles {

// A style id from the pages, checked: none stays none without a query; an id (not trimmed) must
// name an active style with a prompt that is not blank, else AppError "invalid_style".
std::optional<std::string> resolve_style_id(const db::Pool& pool,
                                            const std::optional<std::string>& style_id);

// The same, but no id is refused with "请选择画风".
std::string require_style_id(const db::Pool& pool, const std::optional<std::string>& style_id);

}  // namespace kivo::styles
