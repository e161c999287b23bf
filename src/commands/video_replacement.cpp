#include "commands/video_replacement.hpp"

#include "app/dispatcher.hpp"
#include "commands/workspace_session.hpp"
#include "services/replacement/frames.hpp"
#include "services/replacement/import.hpp"
#include "services/replacement/json.hpp"
#include "services/replacement/projects.hpp"

namespace kivo::commands {
namespace {

namespace vr = replacement;
using app::CommandContext;
using app::Reply;

// A draft the pages sent; one that does not read is refused like any malformed argument.
vr::ProjectDraft read_draft(const Args& args) {
  try {
    return vr::draft_from_json(args.value("draft"));
  } catch (const vr::UnreadableRecord& e) {
    args.refuse_value("draft", e.what());
  }
}

Reply get_replacement_project(Args& args, CommandContext& context) {
  const auto workspace = resolve_workspace(context);
  const std::string project_id = args.text("projectId");
  return Reply(vr::get_replacement_project(workspace, project_id).to_json());
}

Reply save_replacement_project(Args& args, CommandContext& context) {
  const auto workspace = resolve_workspace(context);
  const std::string project_id = args.text("projectId");
  vr::save_replacement_project(workspace, project_id, read_draft(args));
  return Reply(nullptr);
}

Reply adopt_replacement_draft(Args& args, CommandContext& context) {
  const auto workspace = resolve_workspace(context);
  const std::optional<std::string> project_id =
      vr::adopt_replacement_draft(workspace, read_draft(args));
  return Reply(or_null(project_id));
}

Reply discard_replacement_draft(Args& args, CommandContext& context) {
  const auto workspace = resolve_workspace(context);
  vr::discard_replacement_draft(workspace, args.text("draftId"));
  return Reply(nullptr);
}

Reply import_replacement_video(Args&, CommandContext& context) {
  const auto workspace = resolve_workspace(context);
  const auto clip = vr::import_replacement_video(workspace, context.platform);
  return Reply(clip ? vr::to_json(*clip) : ojson(nullptr));
}

Reply replacement_frame(Args& args, CommandContext& context) {
  const auto workspace = resolve_workspace(context);
  const std::string clip_id = args.text("draftId");
  const std::uint32_t frame = args.whole_number32("frame");
  return Reply::bytes(vr::replacement_frame(workspace, clip_id, frame));
}

}  // namespace

void register_video_replacement_commands(app::Dispatcher& dispatcher) {
  dispatcher.add("get_replacement_project", get_replacement_project);
  dispatcher.add("save_replacement_project", save_replacement_project);
  dispatcher.add("adopt_replacement_draft", adopt_replacement_draft);
  dispatcher.add("discard_replacement_draft", discard_replacement_draft);
  dispatcher.add("import_replacement_video", import_replacement_video);
  dispatcher.add("replacement_frame", replacement_frame);
}

}  // namespace kivo::commands
