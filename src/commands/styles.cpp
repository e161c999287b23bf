#include "commands/styles.hpp"

#include <array>
#include <filesystem>

#include "app/dispatcher.hpp"
#include "commands/workspace_session.hpp"
#include "db/pool.hpp"
#include "services/storage/media_store.hpp"
#include "services/styles/preview.hpp"
#include "support/error.hpp"
#include "support/ids.hpp"
#include "support/text.hpp"

namespace kivo::commands::styles {

namespace service = kivo::styles;
using service::StyleOut;

namespace {

void start_preview(const Workspace& workspace, const std::string& style_id,
                   const std::string& prompt, const std::optional<std::string>& token,
                   std::string_view status_on_success) {
  service::start_style_preview({workspace.pool, workspace.storage_dir, style_id, prompt, token,
                                std::string(status_on_success)});
}

bool preview_file_exists(const Workspace& workspace, const std::string& key) {
  // The key comes from the row: only a well-formed key may become a path.
  if (!storage::is_valid_filename(key))
    return false;
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::status(workspace.storage_dir / key, ec));
}

}  // namespace

ojson list_styles(const Workspace& workspace) {
  ojson out = ojson::array();
  for (const auto& style : service::list_style_rows(*workspace.pool))
    out.push_back(service::to_out(style).to_json());
  return out;
}

StyleOut create_style_inner(const Workspace& workspace, const std::string& name,
                            const std::string& prompt, const std::optional<std::string>& token) {
  if (text::is_blank(prompt))
    throw AppError::error("请输入画风提示词");
  const std::string style_id = new_id();
  service::insert_custom_style(*workspace.pool, style_id, name, prompt);
  start_preview(workspace, style_id, prompt, token, service::kStatusPending);
  return service::to_out(service::get_style(*workspace.pool, style_id));
}

StyleOut update_style_inner(const Workspace& workspace, const std::string& style_id,
                            const service::StyleChanges& changes) {
  service::get_custom(*workspace.pool, style_id);
  service::write_style_changes(*workspace.pool, style_id, changes);
  return service::to_out(service::get_style(*workspace.pool, style_id));
}

void delete_style(const Workspace& workspace, const std::string& style_id) {
  try {
    service::get_custom(*workspace.pool, style_id);
  } catch (const AppError&) {
    throw AppError::not_found("画风不存在或不可删除");
  }
  service::delete_style_row(*workspace.pool, style_id);
}

StyleOut finalize_style_inner(const Workspace& workspace, const std::string& style_id,
                              const std::optional<std::string>& name) {
  const auto style = service::get_custom(*workspace.pool, style_id);
  if (style.status != service::kStatusPending)
    throw AppError("仅待保存的画风可执行保存", "invalid_style");
  if (!preview_file_exists(workspace, style.preview_storage_key))
    throw AppError("预览图文件缺失，请重新生成", "invalid_preview");
  const bool renames = name && !text::is_blank(*name);
  service::mark_style_saved(*workspace.pool, style_id, renames ? name : std::nullopt);
  return service::to_out(service::get_style(*workspace.pool, style_id));
}

StyleOut regenerate_style_preview_inner(const Workspace& workspace, const std::string& style_id,
                                        const std::optional<std::string>& token) {
  const auto style = service::get_custom(*workspace.pool, style_id);
  if (style.status == service::kStatusGenerating)
    throw AppError::error("该画风正在生成中");
  // A style already in use goes straight back to use; any other waits for the user's save.
  const std::string_view status_on_success =
      style.status == service::kStatusActive ? service::kStatusActive : service::kStatusPending;
  service::mark_style_generating(*workspace.pool, style_id);
  start_preview(workspace, style_id, style.prompt, token, status_on_success);
  return service::to_out(service::get_style(*workspace.pool, style_id));
}

}  // namespace kivo::commands::styles

namespace kivo::commands {
namespace {

using app::CommandContext;
using app::Reply;

constexpr std::array<std::string_view, 2> kStyleFields = {"name", "prompt"};
constexpr RecordShape kCreateShape{kStyleFields, 2};
constexpr RecordShape kUpdateShape{kStyleFields, 0};

Reply list_styles(Args&, CommandContext& context) {
  const auto workspace = resolve_workspace(context);
  return Reply(styles::list_styles(workspace));
}

Reply create_style(Args& args, CommandContext& context) {
  const RecordReader body = args.record("body", kCreateShape);
  const std::string name = body.required_text("name");
  const std::string prompt = body.required_text("prompt");
  const auto token = args.optional_text("token");
  const auto workspace = resolve_workspace(context);
  return Reply(styles::create_style_inner(workspace, name, prompt, token).to_json());
}

Reply update_style(Args& args, CommandContext& context) {
  const std::string style_id = args.text("styleId");
  const RecordReader body = args.record("body", kUpdateShape);
  const kivo::styles::StyleChanges changes{body.text("name").value_or_none(),
                                           body.text("prompt").value_or_none()};
  const auto workspace = resolve_workspace(context);
  return Reply(styles::update_style_inner(workspace, style_id, changes).to_json());
}

Reply delete_style(Args& args, CommandContext& context) {
  const std::string style_id = args.text("styleId");
  const auto workspace = resolve_workspace(context);
  styles::delete_style(workspace, style_id);
  return Reply(ojson(nullptr));
}

Reply finalize_style(Args& args, CommandContext& context) {
  const std::string style_id = args.text("styleId");
  const auto name = args.optional_text("name");
  const auto workspace = resolve_workspace(context);
  return Reply(styles::finalize_style_inner(workspace, style_id, name).to_json());
}

Reply regenerate_style_preview(Args& args, CommandContext& context) {
  const std::string style_id = args.text("styleId");
  const auto token = args.optional_text("token");
  const auto workspace = resolve_workspace(context);
  return Reply(styles::regenerate_style_preview_inner(workspace, style_id, token).to_json());
}

}  // namespace

void register_style_commands(app::Dispatcher& dispatcher) {
  dispatcher.add("list_styles", list_styles);
  dispatcher.add("create_style", create_style);
  dispatcher.add("update_style", update_style);
  dispatcher.add("delete_style", delete_style);
  dispatcher.add("finalize_style", finalize_style);
  dispatcher.add("regenerate_style_preview", regenerate_style_preview);
}

}  // namespace kivo::commands
