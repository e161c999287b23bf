/*
 * Brings the system rows of the styles table in line with the built-in list in two passes. The
 * first collects the names already taken and inserts the built-in styles whose name is free,
 * saving the embedded preview to storage before the row that refers to it. The second deletes
 * system rows whose name is no longer built in and hands their preview keys to a cleanup step. A
 * second run over unchanged data writes nothing.
 */
#include "services/styles/seeding.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "db/or_app_error.hpp"
#include "embedded/style_previews.hpp"
#include "services/storage/media_store.hpp"
#include "services/styles/builtin.hpp"
#include "services/styles/records.hpp"
#include "support/error.hpp"
#include "support/ids.hpp"
#include "support/log.hpp"

namespace kivo::styles {

namespace {

struct Name {
  std::string value;
  static Name from_row(const db::Row& row) { return {row.text("name")}; }
};

// Preview key of a deleted row, read by position from the RETURNING clause; a NULL key becomes an
// empty string.
struct PreviewKey {
  std::string value;
  static PreviewKey from_row(const db::Row& row) { return {row.optional_text_at(0).value_or("")}; }
};

std::vector<Name> read_names(const db::Pool& pool, std::string_view sql) {
  return db::or_app_error("查询画风失败: ", [&] { return pool.query<Name>(sql); });
}

std::string_view preview_bytes(std::string_view file_name) {
  const auto previews = embedded::style_previews();
  const auto it =
      std::ranges::find_if(previews, [&](const EmbeddedFile& f) { return f.name == file_name; });
  if (it == previews.end())
    throw AppError::error("内置画风样图缺失: resources/styles/" + std::string(file_name));
  return it->bytes;
}

// "a.b.png" gives "png", as only the last dot counts; a name without a dot counts as "webp".
std::string_view extension_of(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  return dot == std::string_view::npos ? "webp" : file_name.substr(dot + 1);
}

bool is_builtin(std::string_view name) {
  return std::ranges::any_of(builtin_styles(),
                             [&](const BuiltinStyle& s) { return s.name == name; });
}

}  // namespace

void seed_system_styles(const db::Pool& pool, const std::filesystem::path& storage_folder) {
  // Holds names of every type, so a non-system style with a built-in name blocks the insert
  // instead of getting a twin.
  std::set<std::string> taken;
  for (auto& name : read_names(pool, "SELECT name FROM styles"))
    taken.insert(std::move(name.value));

  int inserted = 0;
  for (const auto& style : builtin_styles()) {
    if (taken.contains(std::string(style.name)))
      continue;
    const auto bytes = preview_bytes(style.preview_file);
    const auto key =
        storage::try_save_image(storage_folder, bytes, extension_of(style.preview_file));
    if (!key)
      throw AppError::error("写入 storage 文件失败");
    db::or_app_error("注入系统画风失败: ", [&] {
      pool.execute(
          "INSERT INTO styles (id, name, prompt, preview_storage_key, type) "
          "VALUES (?, ?, ?, ?, 'system')",
          new_id(), style.name, style.prompt, *key);
    });
    ++inserted;
  }

  int removed = 0;
  for (const auto& name : read_names(pool, "SELECT name FROM styles WHERE type = 'system'")) {
    if (is_builtin(name.value))
      continue;
    // The type is tested again so that a style of another type with the same name survives;
    // RETURNING yields the keys of exactly the rows removed.
    const auto keys = db::or_app_error("清理下架画风失败: ", [&] {
      return pool.query<PreviewKey>(
          "DELETE FROM styles WHERE name = ? AND type = 'system' RETURNING preview_storage_key",
          name.value);
    });
    for (const auto& key : keys)
      remove_unused_preview(pool, storage_folder, key.value);
    ++removed;
  }

  if (inserted > 0 || removed > 0)
    log::core().info("系统画风对齐完成:注入 {} 个,清理下架 {} 个(内置样图)", inserted, removed);
}

}  // namespace kivo::styles
