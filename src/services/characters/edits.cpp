/*
 * Creates and edits rows of the characters table, which holds both people and products. The two
 * public entry points pick a path by kind; each path refuses fields that belong to the other kind,
 * checks its input, writes the row and its reference sources in one transaction and returns the
 * row as read back. A new row starts as 'generating' and its first image is started after the
 * transaction; edits are refused while a row has that status.
 */
#include "services/characters/edits.hpp"

#include "db/in_transaction.hpp"
#include "services/characters/sheet.hpp"
#include "services/characters/sources.hpp"
#include "services/styles/checks.hpp"
#include "support/error.hpp"
#include "support/ids.hpp"
#include "support/text.hpp"

namespace kivo::characters {
namespace {

constexpr std::size_t kMaxProductNameScalars = 80;
constexpr std::size_t kMaxProductNotesScalars = 1200;
constexpr std::size_t kMaxProductSizeScalars = 120;

constexpr std::string_view kNow = "strftime('%Y-%m-%dT%H:%M:%SZ', 'now')";

AppError invalid_character(std::string message) {
  return {std::move(message), "invalid_character"};
}

bool has_control_character(std::string_view s) {
  // There is no increment because next_scalar moves i past the character it decodes, so whole
  // characters are tested, not bytes.
  for (std::size_t i = 0; i < s.size();) {
    if (text::is_control(text::next_scalar(s, i)))
      return true;
  }
  return false;
}

std::string trimmed(std::string_view s) {
  return std::string(text::trim(s));
}

std::optional<std::string> trimmed_size(const std::optional<std::string>& s) {
  return s ? std::optional(trimmed(*s)) : std::nullopt;
}

bool non_empty(const std::optional<std::vector<std::string>>& list) {
  return list && !list->empty();
}

std::vector<std::string> list_or_empty(const std::optional<std::vector<std::string>>& list) {
  return list.value_or(std::vector<std::string>{});
}

// The generation the new row was born with: its id is its first generation token.
void start_first_sheet(const Workspace& workspace, const std::string& id,
                       const std::optional<std::string>& token) {
  start_character_image({workspace.pool, workspace.storage_dir, id, "pending", token, id});
}

// Inserts the row and its sources in one transaction; the prefix words the database failures.
void store_new_character(const db::Pool& pool, std::string_view failure_prefix,
                         const std::string& id, SourceKind kind,
                         const std::vector<std::string>& sources, bool always_write_sources,
                         const auto& insert) {
  db::in_transaction(pool, {failure_prefix, failure_prefix}, [&](db::Connection& conn) {
    // The row goes in before its sources, so they are written for an id that already exists.
    db::or_app_error(failure_prefix, [&] { insert(conn); });
    // A person without clothing sources skips this write; a product passes true and goes through
    // it even with an empty list.
    if (always_write_sources || !sources.empty())
      replace_reference_sources(conn, id, kind, sources);
  });
}

CharacterOut create_person(const Workspace& workspace, const CharacterCreate& body,
                           const std::optional<std::string>& token) {
  // Presence alone is refused: an empty product_sources list counts as much as a full one.
  if (body.product_size || body.product_sources)
    throw invalid_character("请在产品分类上传产品参考图");
  if (text::is_blank(body.name) || text::is_blank(body.appearance))
    throw AppError::error("请填写角色姓名与外貌");
  const std::string style_id = styles::require_style_id(*workspace.pool, body.style_id);
  // A person described by text alone needs no token here; only clothing references ask for one.
  if (non_empty(body.clothing_sources))
    require_clothing_token(token);
  const auto sources =
      prepare_reference_sources(list_or_empty(body.clothing_sources), {}, SourceKind::clothing);

  // Bound twice below, as the row's id and as its product_generation_id, the same value
  // start_first_sheet passes on as the generation.
  const std::string id = new_id();
  store_new_character(*workspace.pool, "创建角色失败: ", id, SourceKind::clothing, sources, false,
                      [&](db::Connection& conn) {
                        // kind is not listed, so the column's default applies. Name and appearance
                        // are stored as given, while create_product trims them.
                        conn.execute(
                            "INSERT INTO characters (id, name, age, gender, appearance, "
                            "style_id, voice_id, status, product_generation_id) VALUES (?, ?, ?, "
                            "?, ?, ?, ?, 'generating', ?)",
                            id, body.name, body.age, body.gender, body.appearance, style_id,
                            body.voice_id, id);
                      });
  // Comes after the transaction, so an insert that throws starts no generation.
  start_first_sheet(workspace, id, token);
  return get_character(*workspace.pool, id);
}

CharacterOut create_product(const Workspace& workspace, const CharacterCreate& body,
                            const std::optional<std::string>& token) {
  if (body.clothing_sources)
    throw invalid_character("请在人物分类上传服饰参考图");
  // Unlike a person, a product needs a token even when it brings no reference images.
  require_product_token(token);
  validate_product_text(body.name, body.appearance, body.product_size);
  const std::string style_id = styles::require_style_id(*workspace.pool, body.style_id);
  // Text, style and material are all checked before any source is prepared, so input refused by
  // them costs no image work.
  validate_product_material(body.appearance, non_empty(body.product_sources));
  const auto sources =
      prepare_reference_sources(list_or_empty(body.product_sources), {}, SourceKind::product);

  const std::string id = new_id();
  store_new_character(*workspace.pool, "创建产品失败: ", id, SourceKind::product, sources, true,
                      [&](db::Connection& conn) {
                        conn.execute(
                            "INSERT INTO characters (id, name, appearance, kind, product_size, "
                            "style_id, status, product_generation_id) VALUES (?, ?, ?, "
                            "'product', ?, ?, 'generating', ?)",
                            id, trimmed(body.name), trimmed(body.appearance),
                            trimmed_size(body.product_size), style_id, id);
                      });
  start_first_sheet(workspace, id, token);
  return get_character(*workspace.pool, id);
}

// An edit of a characters row. Only these fixed pieces enter the SQL text; every value is bound.
class UpdateStatement {
 public:
  // Starting with updated_at keeps the SET list valid when no column is set and lets each later
  // column simply begin with a comma.
  UpdateStatement() : sql_("UPDATE characters SET updated_at = " + std::string(kNow)) {}
  // The column name enters the SQL as it stands, so pass literals only. The order of calls fixes
  // the order in which run binds the values.
  void set(std::string_view column, std::optional<std::string> value) {
    sql_ += ", " + std::string(column) + " = ?";
    values_.push_back(std::move(value));
  }
  // Returns the number of rows changed. After one set of "name", the text ends in "name = ? WHERE
  // id = ? AND " plus the condition, with the name bound as parameter 1 and the id as 2. The
  // condition is pasted in unbound, so it too must be a literal.
  std::int64_t run(db::Connection& conn, std::string_view condition, std::string_view id) {
    auto stmt = conn.prepare(sql_ + " WHERE id = ? AND " + std::string(condition));
    for (std::size_t i = 0; i < values_.size(); ++i)
      stmt.bind(static_cast<int>(i + 1), values_[i]);
    stmt.bind(static_cast<int>(values_.size() + 1), id);
    // The update takes effect while being stepped, so changes() is read only after the loop.
    while (stmt.step()) {
    }
    return conn.changes();
  }

 private:
  std::string sql_;
  std::vector<std::optional<std::string>> values_;
};

CharacterOut update_person(const Workspace& workspace, const db::models::Character& stored,
                           const CharacterUpdate& body) {
  constexpr std::string_view kGenerating = "人物形象图生成中，请完成后再编辑";
  const db::Pool& pool = *workspace.pool;
  if (!body.product_size.is_absent() || body.product_sources)
    throw invalid_character("仅产品支持尺寸和原始参考图设置");
  // Refuses early, before sources are prepared. The same test in the UPDATE's condition catches a
  // generation that began after stored was read.
  if (stored.status == "generating")
    throw invalid_character(std::string(kGenerating));
  // Left empty when the body names no list, which keeps the stored sources; an empty list replaces
  // them with none.
  std::optional<std::vector<std::string>> sources;
  if (body.clothing_sources)
    sources = prepare_reference_sources(*body.clothing_sources,
                                        reference_sources(pool, stored.id, SourceKind::clothing),
                                        SourceKind::clothing);
  std::optional<std::string> style_id;
  if (!body.style_id.is_absent())
    style_id = styles::require_style_id(pool, body.style_id.value_or_none());

  UpdateStatement update;
  if (body.name)
    update.set("name", body.name);
  // Absent and present without a value differ: an absent age keeps the column, a present one is
  // written even when it carries nothing.
  if (!body.age.is_absent())
    update.set("age", body.age.value_or_none());
  if (!body.gender.is_absent())
    update.set("gender", body.gender.value_or_none());
  if (body.appearance)
    update.set("appearance", body.appearance);
  if (style_id)
    update.set("style_id", style_id);
  if (!body.voice_id.is_absent())
    update.set("voice_id", body.voice_id.value_or_none());

  constexpr std::string_view kFailed = "更新角色失败: ";
  db::in_transaction(pool, {kFailed, kFailed}, [&](db::Connection& conn) {
    const auto changed = db::or_app_error(
        kFailed, [&] { return update.run(conn, "status != 'generating'", stored.id); });
    // No row met the condition. Throwing here comes before the sources are touched, so they are
    // not replaced for a row that was not updated.
    if (changed == 0)
      throw invalid_character(std::string(kGenerating));
    if (sources)
      replace_reference_sources(conn, stored.id, SourceKind::clothing, *sources);
  });
  return get_character(pool, stored.id);
}

CharacterOut update_product(const Workspace& workspace, const db::models::Character& stored,
                            const CharacterUpdate& body) {
  constexpr std::string_view kGenerating = "产品设定图生成中，请完成后再编辑";
  const db::Pool& pool = *workspace.pool;
  if (body.clothing_sources)
    throw invalid_character("请在人物分类上传服饰参考图");
  if (!body.age.is_absent() || !body.gender.is_absent() || !body.voice_id.is_absent())
    throw invalid_character("产品只支持名称、参考图、补充说明、尺寸和画风");
  if (stored.status == "generating")
    throw invalid_character(std::string(kGenerating));

  // The body is laid over the stored row first, so the checks see the complete product. An edit
  // that sends only a name still has the stored size checked and all four columns written again.
  const std::string name = body.name.value_or(stored.name);
  const std::string appearance = body.appearance.value_or(stored.appearance);
  // A size sent without a value does not fall back to the stored one; it becomes none and
  // validate_product_text refuses it.
  const std::optional<std::string> size =
      body.product_size.is_absent() ? stored.product_size : body.product_size.value_or_none();
  const std::optional<std::string> requested_style =
      body.style_id.is_absent() ? stored.style_id : body.style_id.value_or_none();
  validate_product_text(name, appearance, size);
  // The style passes through this check even when the edit leaves it out, and the id it returns is
  // what gets stored.
  const std::string style_id = styles::require_style_id(pool, requested_style);
  std::optional<std::vector<std::string>> sources;
  if (body.product_sources)
    sources = prepare_reference_sources(*body.product_sources,
                                        reference_sources(pool, stored.id, SourceKind::product),
                                        SourceKind::product);

  UpdateStatement update;
  update.set("name", trimmed(name));
  update.set("appearance", trimmed(appearance));
  update.set("product_size", trimmed_size(size));
  update.set("style_id", style_id);

  constexpr std::string_view kFailed = "更新产品失败: ";
  db::in_transaction(pool, {kFailed, kFailed}, [&](db::Connection& conn) {
    const auto changed = db::or_app_error(kFailed, [&] {
      return update.run(conn, "kind = 'product' AND status != 'generating'", stored.id);
    });
    if (changed == 0)
      throw invalid_character(std::string(kGenerating));
    if (sources)
      replace_reference_sources(conn, stored.id, SourceKind::product, *sources);
    // Runs after any replacement and on the same connection, so it judges the sources the product
    // ends up with, including stored ones kept because the body named none.
    validate_product_material(appearance,
                              has_reference_sources(conn, stored.id, SourceKind::product));
  });
  return get_character(pool, stored.id);
}

}  // namespace

void validate_product_text(std::string_view name, std::string_view description,
                           const std::optional<std::string>& size) {
  // Lengths count Unicode scalars after trimming, not bytes: 80 Chinese characters take 240 bytes
  // in UTF-8 and still pass. Control characters are looked for in the untrimmed name, so one at
  // either end is refused even if trimming would drop it.
  const std::size_t name_length = text::scalar_count(text::trim(name));
  if (name_length < 1 || name_length > kMaxProductNameScalars || has_control_character(name))
    throw invalid_character("请填写 1 到 80 字的产品名称");
  // Notes may be empty and may span lines, so of the control characters only NUL is refused.
  if (text::scalar_count(text::trim(description)) > kMaxProductNotesScalars ||
      description.find('\0') != std::string_view::npos)
    throw invalid_character("产品补充说明最多 1200 字，请检查内容");
  // The size is optional in type only; a missing or blank one is refused.
  if (!size || text::is_blank(*size))
    throw invalid_character("请填写产品尺寸参考");
  if (text::scalar_count(text::trim(*size)) > kMaxProductSizeScalars ||
      has_control_character(*size))
    throw invalid_character("尺寸参考最多 120 字，请在一行内填写");
}

void require_product_token(const std::optional<std::string>& token) {
  // Only presence is tested; a blank token counts as none.
  if (!token || text::is_blank(*token))
    throw AppError("请先登录后生成产品设定图", error_code::invalid_token);
}

void require_clothing_token(const std::optional<std::string>& token) {
  if (!token || text::is_blank(*token))
    throw AppError("请先登录后使用服饰参考图生成形象", error_code::invalid_token);
}

CharacterOut create_character(const Workspace& workspace, const CharacterCreate& body,
                              const std::optional<std::string>& token) {
  // A missing kind means a person; an unknown one is refused before anything is written.
  if (!body.kind || *body.kind == "person")
    return create_person(workspace, body, token);
  if (*body.kind == "product")
    return create_product(workspace, body, token);
  throw invalid_character("无效的角色库类型");
}

CharacterOut update_character(const Workspace& workspace, std::string_view character_id,
                              const CharacterUpdate& body) {
  const auto stored = load_character(*workspace.pool, character_id);
  // The stored kind decides, not the body, so an edit cannot turn a person into a product. Any
  // kind other than "product" takes the person path.
  if (stored.kind == "product")
    return update_product(workspace, stored, body);
  return update_person(workspace, stored, body);
}

}  // namespace kivo::characters
