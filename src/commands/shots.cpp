/*
 * Serves the storyboard's shot calls: listing, adding, deleting, updating and reordering. The
 * read_ functions turn a checked record into the struct a service takes, and the handlers then
 * request the workspace and make one service call. Updating and reordering are the delicate ones,
 * since what a page leaves out matters there.
 */
#include "commands/shots.hpp"

#include <array>

#include "services/shots/edit.hpp"
#include "services/shots/records.hpp"
#include "services/shots/reorder.hpp"
#include "services/shots/update.hpp"

namespace kivo::commands {

using app::CommandContext;
using app::Reply;

namespace {

constexpr std::array<std::string_view, 2> kAddFields = {"content", "prompt"};
constexpr RecordShape kAddShape{kAddFields, 0};

constexpr std::array<std::string_view, 11> kUpdateFields = {
    "content", "prompt", "style_hint", "style_id",  "character_ids", "shot_size",
    "camera",  "audio",  "act_title",  "act_scene", "act_mood"};
constexpr RecordShape kUpdateShape{kUpdateFields, 0};

constexpr std::array<std::string_view, 2> kOrderFields = {"shot_ids", "placement"};
constexpr RecordShape kOrderShape{kOrderFields, 2};

// These are the fields of the record nested under placement in an order body, not of the body
// itself.
constexpr std::array<std::string_view, 3> kPlacementFields = {"shot_id", "target_shot_id", "after"};
constexpr RecordShape kPlacementShape{kPlacementFields, 3};

shots::ShotAdd read_add(const RecordReader& body) {
  return {body.text("content").value_or_none(), body.text("prompt").value_or_none()};
}

// Content, character_ids and act_title become plain optionals. The other eight fields are passed
// on as the reader returned them, so the service can tell a missing field from one sent as null.
// The initializers must keep the order in which ShotUpdate declares its members.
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

// Once a placement is sent, all three of its fields are required; a partial one is refused. The
// two ids are both text, so their order here matters.
shots::ShotPlacement read_placement(const RecordReader& placement) {
  return {placement.required_text("shot_id"), placement.required_text("target_shot_id"),
          placement.required_flag("after")};
}

// A missing shot_ids becomes an empty list, not an error. A body with just a placement thus yields
// an empty list and a filled placement, and both are handed to apply_shot_order.
shots::ShotOrder read_order(const RecordReader& body) {
  shots::ShotOrder order{
      body.text_list("shot_ids").value_or_none().value_or(std::vector<std::string>{}),
      std::nullopt};
  // The nested record is optional; without it, order.placement stays nullopt.
  const auto placement = body.record("placement", kPlacementShape);
  if (placement.has_value())
    order.placement = read_placement(*placement);
  return order;
}

}  // namespace

Reply list_shots(Args& args, CommandContext& context) {
  const std::string project_id = args.text("projectId");
  const Workspace& workspace = context.workspace();
  return Reply(shots::to_json(shots::list_shots(*workspace.pool, project_id)));
}

Reply add_shot(Args& args, CommandContext& context) {
  const std::string project_id = args.text("projectId");
  const shots::ShotAdd body = read_add(args.record("body", kAddShape));
  const Workspace& workspace = context.workspace();
  return Reply(shots::add_shot(workspace, project_id, body).to_json());
}

Reply delete_shot(Args& args, CommandContext& context) {
  const std::string shot_id = args.text("shotId");
  const Workspace& workspace = context.workspace();
  shots::delete_shot(workspace, shot_id);
  return Reply(ojson(nullptr));
}

Reply update_shot(Args& args, CommandContext& context) {
  const std::string shot_id = args.text("shotId");
  const shots::ShotUpdate body = read_update(args.record("body", kUpdateShape));
  const Workspace& workspace = context.workspace();
  return Reply(shots::update_shot(workspace, shot_id, body).to_json());
}

Reply reorder_shots(Args& args, CommandContext& context) {
  const std::string project_id = args.text("projectId");
  const shots::ShotOrder body = read_order(args.record("body", kOrderShape));
  const Workspace& workspace = context.workspace();
  // The reply carries the shots that the service returns after applying the order, so the page
  // need not ask for them again.
  return Reply(shots::to_json(shots::apply_shot_order(workspace, project_id, body)));
}

}  // namespace kivo::commands
