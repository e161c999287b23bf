#include "commands/shots.hpp"

#include <array>

#include "app/dispatcher.hpp"
#include "commands/workspace_session.hpp"
#include "services/shots/edit.hpp"
#include "services/shots/records.hpp"
#include "services/shots/reorder.hpp"
#include "services/shots/update.hpp"

namespace kivo::commands {
namespace {

using app::CommandContext;
using app::Reply;

constexpr std::array<std::string_view, 2> kAddFields = {"content", "prompt"};
constexpr RecordShape kAddShape{kAddFields, 0};

constexpr std::array<std::string_view, 11> kUpdateFields = {
    "content", "prompt", "style_hint", "style_id",  "character_ids", "shot_size",
    "camera",  "audio",  "act_title",  "act_scene", "act_mood"};
constexpr RecordShape kUpdateShape{kUpdateFields, 0};

constexpr std::array<std::string_view, 2> kOrderFields = {"shot_ids", "placement"};
constexpr RecordShape kOrderShape{kOrderFields, 2};

constexpr std::array<std::string_view, 3> kPlacementFields = {"shot_id", "target_shot_id", "after"};
constexpr RecordShape kPlacementShape{kPlacementFields, 3};

shots::ShotAdd read_add(const RecordReader& body) {
  return {body.text("content").value_or_none(), body.text("prompt").value_or_none()};
}

shots::ShotUpdate read_update(const RecordReader& body) {
  return {
      .content = body.text("content").value_or_none(),
      .prompt = body.text("prompt"),
      .style_hint = body.text("style_hint"),
      .style_id = body.text("style_id"),
      .character_ids = body.text_list("character_ids").value_or_none(),
      .shot_size = body.text("shot_size"),
      .camera = body.text("camera"),
      .audio = body.text("audio"),
      .act_title = body.text("act_title").value_or_none(),
      .act_scene = body.text("act_scene"),
      .act_mood = body.text("act_mood"),
  };
}

shots::ShotPlacement read_placement(const RecordReader& placement) {
  return {placement.required_text("shot_id"), placement.required_text("target_shot_id"),
          placement.required_flag("after")};
}

shots::ShotOrder read_order(const RecordReader& body) {
  shots::ShotOrder order{
      body.text_list("shot_ids").value_or_none().value_or(std::vector<std::string>{}),
      std::nullopt};
  const auto placement = body.record("placement", kPlacementShape);
  if (placement.has_value())
    order.placement = read_placement(*placement);
  return order;
}

Reply list_shots(Args& args, CommandContext& context) {
  const std::string project_id = args.text("projectId");
  const auto workspace = resolve_workspace(context);
  return Reply(shots::to_json(shots::list_shots(*workspace.pool, project_id)));
}

Reply add_shot(Args& args, CommandContext& context) {
  const std::string project_id = args.text("projectId");
  const shots::ShotAdd body = read_add(args.record("body", kAddShape));
  const auto workspace = resolve_workspace(context);
  return Reply(shots::add_shot(workspace, project_id, body).to_json());
}

Reply delete_shot(Args& args, CommandContext& context) {
  const std::string shot_id = args.text("shotId");
  const auto workspace = resolve_workspace(context);
  shots::delete_shot(workspace, shot_id);
  return Reply(ojson(nullptr));
}

Reply update_shot(Args& args, CommandContext& context) {
  const std::string shot_id = args.text("shotId");
  const shots::ShotUpdate body = read_update(args.record("body", kUpdateShape));
  const auto workspace = resolve_workspace(context);
  return Reply(shots::update_shot(workspace, shot_id, body).to_json());
}

Reply reorder_shots(Args& args, CommandContext& context) {
  const std::string project_id = args.text("projectId");
  const shots::ShotOrder body = read_order(args.record("body", kOrderShape));
  const auto workspace = resolve_workspace(context);
  return Reply(shots::to_json(shots::apply_shot_order(workspace, project_id, body)));
}

}  // namespace

void register_shot_commands(app::Dispatcher& dispatcher) {
  dispatcher.add("list_shots", list_shots);
  dispatcher.add("add_shot", add_shot);
  dispatcher.add("delete_shot", delete_shot);
  dispatcher.add("update_shot", update_shot);
  dispatcher.add("reorder_shots", reorder_shots);
}

}  // namespace kivo::commands
