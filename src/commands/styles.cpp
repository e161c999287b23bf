#include "commands/styles.hpp"

#include <array>

#include "app/dispatcher.hpp"
#include "commands/workspace_session.hpp"
#include "services/styles/editing.hpp"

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
  return Reply(styles::create_style(workspace, name, prompt, token).to_json());
}

Reply update_style(Args& args, CommandContext& context) {
  const std::string style_id = args.text("styleId");
  const RecordReader body = args.record("body", kUpdateShape);
  const styles::StyleChanges changes{body.text("name").value_or_none(),
                                     body.text("prompt").value_or_none()};
  const auto workspace = resolve_workspace(context);
  return Reply(styles::update_style(workspace, style_id, changes).to_json());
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
  return Reply(styles::finalize_style(workspace, style_id, name).to_json());
}

Reply regenerate_style_preview(Args& args, CommandContext& context) {
  const std::string style_id = args.text("styleId");
  const auto token = args.optional_text("token");
  const auto workspace = resolve_workspace(context);
  return Reply(styles::regenerate_style_preview(workspace, style_id, token).to_json());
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
