#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "db/models/style.hpp"
#include "support/json.hpp"

namespace kivo::db {
class Pool;
}

namespace kivo::styles {

inline constexpr std::string_view kTypeCustom = "custom";

inline constexpr std::string_view kStatusGenerating = "generating";
inline constexpr std::string_view kStatusPending = "pending";
inline constexpr std::string_view kStatusFailed = "failed";
inline constexpr std::string_view kStatusActive = "active";

// A style as the pages see it: its row, less updated_at, and whether it is the user's own to
// edit.
struct StyleOut : db::models::Style {
  // The keys in this order; no error as null.
  ojson to_json() const;
};

StyleOut to_out(const db::models::Style& style);

// The row with exactly this id. Throws AppError: not_found, or error when the read fails.
db::models::Style get_style(const db::Pool& pool, const std::string& style_id);

// The same, but a built-in style is refused as not found: the user may change only their own.
db::models::Style get_custom(const db::Pool& pool, const std::string& style_id);

// Every style, most recently saved or edited first, then by creation, then as inserted.
std::vector<db::models::Style> list_style_rows(const db::Pool& pool);

// A new custom style, still without a preview and marked as generating one.
void insert_custom_style(const db::Pool& pool, const std::string& style_id, const std::string& name,
                         const std::string& prompt);

// What an edit sets; none leaves the column as it is. Texts are stored exactly as given.
struct StyleChanges {
  std::optional<std::string> name;
  std::optional<std::string> prompt;
};

// Writes the changes and the edit time; the status is left alone.
void write_style_changes(const db::Pool& pool, const std::string& style_id,
                         const StyleChanges& changes);

// The user's save of a generated preview: active, no error, the save time, and the name when one
// is given.
void mark_style_saved(const db::Pool& pool, const std::string& style_id,
                      const std::optional<std::string>& name);

// A new preview is on its way; the old key and the edit time stay. Only a style still in the
// status the caller read is taken, so of two overlapping regenerations one starts; false when
// the style changed meanwhile.
bool mark_style_generating(const db::Pool& pool, const std::string& style_id,
                           const std::string& status_read);

// Deletes the row, then its preview file unless another style shows the same file.
void delete_style_row(const db::Pool& pool, const std::filesystem::path& storage_dir,
                      const std::string& style_id);

// Removes a preview file that no style row names any more; kept when that cannot be known.
void remove_unused_preview(const db::Pool& pool, const std::filesystem::path& storage_dir,
                           const std::string& key);

// The style's name whatever its status; none without a style, when it is missing or the lookup
// fails (a label, never a reason to fail).
std::optional<std::string> style_name(const db::Pool& pool,
                                      const std::optional<std::string>& style_id);

}  // namespace kivo::styles
