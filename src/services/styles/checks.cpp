/*
 * Vets a style id against the styles table: resolve_style_id queries only when an id is given, and
 * require_style_id builds on it, turning an absent id into an error as well.
 */
#include "services/styles/checks.hpp"

#include "db/or_app_error.hpp"
#include "db/pool.hpp"
#include "support/error.hpp"

namespace kivo::styles {

std::optional<std::string> resolve_style_id(const db::Pool& pool,
                                            const std::optional<std::string>& style_id) {
  if (!style_id)
    return std::nullopt;
  bool usable = false;
  db::or_app_error("校验画风失败: ", [&] {
    auto conn = pool.acquire();
    auto stmt = conn->prepare(
        "SELECT 1 FROM styles WHERE id = ? AND status = 'active' AND trim(prompt) <> ''");
    stmt.bind_all(*style_id);
    // An unknown id, another status and a blank prompt all give no row, so the caller gets the
    // same error for each.
    usable = stmt.step();
  });
  if (!usable)
    throw AppError("画风不存在", error_code::invalid_style);
  return style_id;
}

std::string require_style_id(const db::Pool& pool, const std::optional<std::string>& style_id) {
  auto checked = resolve_style_id(pool, style_id);
  if (!checked)
    throw AppError("请选择画风", error_code::invalid_style);
  return *std::move(checked);
}

}  // namespace kivo::styles
