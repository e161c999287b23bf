/*
 * Holds the SQL for the styles table and the rule for deleting preview files. Reads and writes go
 * through db::or_app_error to carry the failed step's message, except in remove_unused_preview and
 * style_name, which swallow a database failure because their callers can go on without the result.
 * Updates with optional columns build their SQL and a list of values side by side, then run
 * through execute_built.
 */
#include "services/styles/records.hpp"

#include "db/error.hpp"
#include "db/or_app_error.hpp"
#include "db/pool.hpp"
#include "db/row.hpp"
#include "services/storage/media_store.hpp"
#include "support/error.hpp"

namespace kivo::styles {

using db::models::Style;

namespace {

constexpr const char* kNotEditable = "画风不存在或不可编辑";
constexpr const char* kUpdateFailed = "更新画风失败: ";

// Runs one statement whose SQL text is built from fixed pieces only; every value is bound.
void execute_built(const db::Pool& pool, const std::string& sql,
                   const std::vector<std::string>& values) {
  auto conn = pool.acquire();
  auto stmt = conn->prepare(sql);
  // Parameters count from 1, so values[0] fills the first question mark; the list must follow the
  // order of the marks in sql.
  for (std::size_t i = 0; i < values.size(); ++i)
    stmt.bind(static_cast<int>(i + 1), values[i]);
  while (stmt.step()) {
  }
}

}  // namespace

ojson StyleOut::to_json() const {
  ojson out = ojson::object();
  out["id"] = id;
  out["name"] = name;
  out["prompt"] = prompt;
  out["preview_storage_key"] = preview_storage_key;
  out["type"] = type;
  out["status"] = status;
  out["error"] = or_null(error);
  // Derived from the type by the same test as in get_custom, so what the pages show as editable is
  // what an edit accepts.
  out["editable"] = type == kTypeCustom;
  out["created_at"] = created_at;
  return out;
}

StyleOut to_out(const Style& style) {
  return {style};
}

Style get_style(const db::Pool& pool, const std::string& style_id) {
  std::optional<Style> style = db::or_app_error("查询画风失败: ", [&] {
    return pool.query_one<Style>("SELECT * FROM styles WHERE id = ?", style_id);
  });
  if (!style)
    throw AppError::not_found(kNotEditable);
  return *std::move(style);
}

Style get_custom(const db::Pool& pool, const std::string& style_id) {
  Style style = get_style(pool, style_id);
  if (style.type != kTypeCustom)
    throw AppError::not_found(kNotEditable);
  return style;
}

std::vector<Style> list_style_rows(const db::Pool& pool) {
  return db::or_app_error("查询画风列表失败: ", [&] {
    // updated_at is written to the second, so two edits can tie; the later columns settle the
    // order.
    return pool.query<Style>(
        "SELECT * FROM styles ORDER BY updated_at DESC, created_at DESC, rowid");
  });
}

void insert_custom_style(const db::Pool& pool, const std::string& style_id, const std::string& name,
                         const std::string& prompt) {
  db::or_app_error("创建画风失败: ", [&] {
    // The empty key means no preview yet; remove_unused_preview skips it when the first picture
    // replaces it.
    pool.execute(
        "INSERT INTO styles (id, name, prompt, preview_storage_key, type, status) VALUES (?, ?, "
        "?, '', 'custom', 'generating')",
        style_id, name, prompt);
  });
}

void write_style_changes(const db::Pool& pool, const std::string& style_id,
                         const StyleChanges& changes) {
  // Setting updated_at first lets each optional column be added with a leading comma and keeps the
  // statement valid with no changes at all. A new prompt alone adds ", prompt = ?" before the
  // WHERE, with the values {prompt, style_id}.
  std::string sql = "UPDATE styles SET updated_at = strftime('%Y-%m-%dT%H:%M:%SZ', 'now')";
  std::vector<std::string> values;
  if (changes.name) {
    sql += ", name = ?";
    values.push_back(*changes.name);
  }
  if (changes.prompt) {
    sql += ", prompt = ?";
    values.push_back(*changes.prompt);
  }
  sql += " WHERE id = ?";
  values.push_back(style_id);
  db::or_app_error(kUpdateFailed, [&] { execute_built(pool, sql, values); });
}

void mark_style_saved(const db::Pool& pool, const std::string& style_id,
                      const std::optional<std::string>& name) {
  std::string sql =
      "UPDATE styles SET status = 'active', error = NULL, updated_at = "
      "strftime('%Y-%m-%dT%H:%M:%SZ', 'now')";
  std::vector<std::string> values;
  if (name) {
    sql += ", name = ?";
    values.push_back(*name);
  }
  sql += " WHERE id = ?";
  values.push_back(style_id);
  db::or_app_error(kUpdateFailed, [&] { execute_built(pool, sql, values); });
}

bool mark_style_generating(const db::Pool& pool, const std::string& style_id,
                           const std::string& status_read) {
  return db::or_app_error(kUpdateFailed, [&] {
           // Check and change are one statement: if two callers both read active, the first
           // changes one row, and the second finds generating and changes none, so only the first
           // gets true.
           return pool.execute(
               "UPDATE styles SET status = 'generating', error = NULL WHERE id = ? AND status = ?",
               style_id, status_read);
         }) == 1;
}

namespace {

// Takes the first column whatever its name, with NULL as an empty string, so it serves both the
// returned keys and the ids of the usage query.
struct KeyColumn {
  std::string value;
  static KeyColumn from_row(const db::Row& row) { return {row.optional_text_at(0).value_or("")}; }
};

}  // namespace

void delete_style_row(const db::Pool& pool, const std::filesystem::path& storage_dir,
                      const std::string& style_id) {
  // RETURNING gives the key of the very row deleted, with no gap between read and delete; an
  // unknown id gives an empty list.
  const auto keys = db::or_app_error("删除画风失败: ", [&] {
    return pool.query<KeyColumn>("DELETE FROM styles WHERE id = ? RETURNING preview_storage_key",
                                 style_id);
  });
  // The row is gone by now, so the usage query no longer counts it.
  for (const KeyColumn& key : keys)
    remove_unused_preview(pool, storage_dir, key.value);
}

void remove_unused_preview(const db::Pool& pool, const std::filesystem::path& storage_dir,
                           const std::string& key) {
  if (key.empty())
    return;
  try {
    if (pool.query<KeyColumn>("SELECT id FROM styles WHERE preview_storage_key = ? LIMIT 1", key)
            .empty())
      storage::delete_image(storage_dir, key);
  } catch (const db::Error&) {
    // A file too many is better than a row without its file.
  }
}

std::optional<std::string> style_name(const db::Pool& pool,
                                      const std::optional<std::string>& style_id) {
  if (!style_id)
    return std::nullopt;
  try {
    auto conn = pool.acquire();
    auto stmt = conn->prepare("SELECT name FROM styles WHERE id = ?");
    stmt.bind_all(*style_id);
    // A NULL name also comes back as none.
    if (stmt.step())
      return stmt.row().optional_text_at(0);
  } catch (const db::Error&) {
  }
  return std::nullopt;
}

}  // namespace kivo::styles
