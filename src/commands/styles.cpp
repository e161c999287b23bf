/*
 * Passes art style calls to the style services, reading arguments first and the workspace after
 * them. Creating and updating use the same two body fields but demand different things of them.
 * The style list goes out as the service returns it, while single styles are turned into JSON
 * first.
 */
#include "commands/styles.hpp"

#include <array>

#include "services/styles/editing.hpp"

namespace kivo::commands {

using app::CommandContext;
using app::Reply;

namespace {

constexpr std::array<std::string_view, 2> kStyleFields = {"name", "prompt"};
constexpr RecordShape kCreateShape{kStyleFields, 2};
// Both shapes share one field list, so a field added to it is listed for create and update alike.
constexpr RecordShape kUpdateShape{kStyleFields, 0};

}  // namespace

Reply list_styles(Args&, CommandContext& context) {
  const Workspace& workspace = context.workspace();
  return Reply(styles::list_styles(workspace));
}

Reply create_style(Args& args, CommandContext& context) {
  const RecordReader body = args.record("body", kCreateShape);
  // Creation needs both name and prompt, and a missing one ends the call before the token or
  // workspace is read.
  const std::string name = body.required_text("name");
  const std::string prompt = body.required_text("prompt");
  const auto token = args.optional_text("token");
  const Workspace& workspace = context.workspace();
  return Reply(styles::create_style(workspace, name, prompt, token).to_json());
}

Reply update_style(Args& args, CommandContext& context) {
  const std::string style_id = args.text("styleId");
  const RecordReader body = args.record("body", kUpdateShape);
  // Either field may be none here, so a page can send just a new prompt and leave the name out.
  const styles::StyleChanges changes{body.text("name").value_or_none(),
                                     body.text("prompt").value_or_none()};
  const Workspace& workspace = context.workspace();
  return Reply(styles::update_style(workspace, style_id, changes).to_json());
}

Reply delete_style(Args& args, CommandContext& context) {
  const std::string style_id = args.text("styleId");
  const Workspace& workspace = context.workspace();
  styles::delete_style(workspace, style_id);
  return Reply(ojson(nullptr));
}

Reply finalize_style(Args& args, CommandContext& context) {
  const std::string style_id = args.text("styleId");
  // The name is an argument of its own, not a body field, and may be left out.
  const auto name = args.optional_text("name");
  const Workspace& workspace = context.workspace();
  return Reply(styles::finalize_style(workspace, style_id, name).to_json());
}

Reply regenerate_style_preview(Args& args, CommandContext& context) {
  const std::string style_id = args.text("styleId");
  const auto token = args.optional_text("token");
  const Workspace& workspace = context.workspace();
  return Reply(styles::regenerate_style_preview(workspace, style_id, token).to_json());
}

}  // namespace kivo::commands
