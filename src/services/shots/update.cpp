/*
 * Applies a partial edit to one shot. The shot, the resolved style and the characters are read and
 * checked through the pool first; then one transaction writes the shot's own columns, the act
 * title and the character bindings, in that order. The answer is loaded again after the commit, so
 * it shows what the table holds. Database failures in the steps here become AppErrors with a
 * prefix naming the step.
 */
#include "services/shots/update.hpp"

#include "db/in_transaction.hpp"
#include "services/shots/act_limits.hpp"
#include "services/styles/checks.hpp"
#include "support/text.hpp"

namespace kivo::shots {
namespace {

using db::models::Shot;

// Starting with updated_at gives the SET list a first entry, so each later fragment can begin with
// a comma and an edit without other columns is still a valid statement.
constexpr std::string_view kTouch =
    "UPDATE shots SET updated_at = strftime('%Y-%m-%dT%H:%M:%SZ', 'now')";

// One statement whose SQL grows by fixed fragments only; every value is bound.
struct Assignments {
  std::string sql{kTouch};
  std::vector<std::optional<std::string>> values;

  // The column name goes into the SQL as it stands, so it must be a literal from this code;
  // set("camera", x) appends ", camera = ?" and queues x for that placeholder.
  void set(std::string_view column, std::optional<std::string> value) {
    sql += ", ";
    sql += column;
    sql += " = ?";
    values.push_back(std::move(value));
  }
};

std::optional<std::string> cleared_or_normalised(const Field<std::string>& field) {
  return norm_text(field.value_or_none());
}

// Each id needs an active character, and outside video projects one of kind 'person'. An empty
// list passes, and replace_characters then removes all bindings of the shot.
void check_characters(const db::Pool& pool, const Shot& shot,
                      const std::vector<std::string>& character_ids) {
  for (const auto& character_id : character_ids) {
    const bool usable = db::or_app_error("校验角色失败: ", [&] {
      auto conn = pool.acquire();
      auto stmt = conn->prepare(
          "SELECT 1 FROM characters c JOIN projects p ON p.id = ? "
          "WHERE c.id = ? AND c.status = 'active' AND (p.type = 'video' OR c.kind = 'person')");
      stmt.bind_all(shot.project_id, character_id);
      return stmt.step();
    });
    if (!usable)
      throw AppError("包含无效角色", error_code::invalid_character);
  }
}

void update_own_fields(db::Connection& conn, const Shot& shot, const ShotUpdate& body,
                       const std::optional<std::string>& style_id) {
  Assignments update;
  if (body.content)
    update.set("content", *body.content);
  if (!body.prompt.is_absent())
    update.set("prompt", body.prompt.value_or_none());
  if (!body.style_hint.is_absent())
    update.set("style_hint", body.style_hint.value_or_none());
  if (!body.style_id.is_absent())
    update.set("style_id", style_id);
  // These film columns are trimmed, with blank turned into none, while content, prompt and
  // style_hint above are written as given.
  const std::pair<std::string_view, const Field<std::string>*> film_fields[] = {
      {"shot_size", &body.shot_size}, {"camera", &body.camera},     {"audio", &body.audio},
      {"act_scene", &body.act_scene}, {"act_mood", &body.act_mood},
  };
  for (const auto& [column, field] : film_fields) {
    if (!field->is_absent())
      update.set(column, cleared_or_normalised(*field));
  }
  update.sql += " WHERE id = ?";
  db::or_app_error("更新分镜失败: ", [&] {
    auto stmt = conn.prepare(update.sql);
    int position = 0;
    for (const auto& value : update.values)
      stmt.bind(++position, value);
    // The id's placeholder stands last: with content and camera set they take positions 1 and 2,
    // and the id takes 3.
    stmt.bind(++position, shot.id);
    while (stmt.step()) {
    }
  });
}

// The title belongs to the act, so it goes to every shot of it; a shot without act has its own.
void update_act_title(db::Connection& conn, const Shot& shot, const std::string& title) {
  // Both branches append a third placeholder, so title, project and act or shot are bound in that
  // order.
  const std::string sql = std::string(kTouch) + ", act_title = ? WHERE project_id = ?";
  db::or_app_error("更新幕信息失败: ", [&] {
    if (shot.act_index)
      conn.execute(sql + " AND act_index = ?", norm_text(title), shot.project_id, *shot.act_index);
    else
      conn.execute(sql + " AND id = ?", norm_text(title), shot.project_id, shot.id);
  });
}

void replace_characters(db::Connection& conn, const Shot& shot,
                        const std::vector<std::string>& character_ids) {
  // Read before the delete, because the final check compares the act's characters before and after
  // the change; a throw there comes before the commit.
  const auto before = video_act_characters(conn, shot.project_id, shot.id);
  db::or_app_error("清理角色绑定失败: ",
                   [&] { conn.execute("DELETE FROM shot_characters WHERE shot_id = ?", shot.id); });
  db::or_app_error("绑定角色失败: ", [&] {
    auto stmt = conn.prepare("INSERT INTO shot_characters (shot_id, character_id) VALUES (?, ?)");
    for (const auto& character_id : character_ids) {
      // SQLite needs a statement reset before it takes new bindings for the next row.
      stmt.reset();
      stmt.bind_all(shot.id, character_id);
      while (stmt.step()) {
      }
    }
  });
  validate_character_additions(before, video_act_characters(conn, shot.project_id, shot.id));
}

}  // namespace

std::optional<std::string> norm_text(const std::optional<std::string>& text) {
  if (!text)
    return std::nullopt;
  const std::string_view trimmed = text::trim(*text);
  if (trimmed.empty())
    return std::nullopt;
  return std::string(trimmed);
}

ShotOut update_shot(const Workspace& workspace, std::string_view shot_id, const ShotUpdate& body) {
  const db::Pool& pool = *workspace.pool;
  const Shot shot = load_shot(pool, shot_id);
  std::optional<std::string> style_id;
  if (!body.style_id.is_absent())
    style_id = styles::resolve_style_id(pool, body.style_id.value_or_none());
  if (body.character_ids)
    check_characters(pool, shot, *body.character_ids);

  db::in_transaction(pool, {.commit = "提交分镜失败: "}, [&](db::Connection& conn) {
    update_own_fields(conn, shot, body, style_id);
    if (body.act_title)
      update_act_title(conn, shot, *body.act_title);
    if (body.character_ids)
      replace_characters(conn, shot, *body.character_ids);
  });
  return shot_to_out(pool, load_shot(pool, shot_id));
}

}  // namespace kivo::shots
