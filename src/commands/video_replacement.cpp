/*
 * Serves the video replacement calls, from importing a clip and marking shots through submission
 * and download to assembly and export. Unlike the other handlers of this namespace shown with
 * their bodies, these request the workspace before reading arguments, so a problem with the
 * workspace is met before a malformed argument. Drafts and shot markings are parsed by the
 * services' own JSON readers, whose failures are turned into argument refusals. Handlers with
 * nothing to report answer null.
 */
#include "commands/video_replacement.hpp"

#include "services/replacement/clip/frames.hpp"
#include "services/replacement/clip/import.hpp"
#include "services/replacement/cloud/submission.hpp"
#include "services/replacement/draft/json.hpp"
#include "services/replacement/draft/projects.hpp"
#include "services/replacement/model/render.hpp"
#include "services/replacement/people/people.hpp"
#include "services/replacement/results/assembly.hpp"
#include "services/replacement/results/export.hpp"
#include "services/replacement/results/results.hpp"

namespace kivo::commands {

namespace vr = replacement;
using app::CommandContext;
using app::Reply;

namespace {

// A draft the pages sent; one that does not read is refused like any malformed argument.
vr::ProjectDraft read_draft(const Args& args) {
  // The value is fetched and parsed inside the try, but just UnreadableRecord is caught; other
  // exceptions pass on to the caller unchanged.
  try {
    return vr::draft_from_json(args.value("draft"));
  } catch (const vr::UnreadableRecord& e) {
    // refuse_value has to leave by throwing, because no return follows it in this function.
    args.refuse_value("draft", e.what());
  }
}

// A marking the pages sent; one that does not read is refused like any malformed argument.
std::vector<vr::ShotSelection> read_shots(const Args& args) {
  try {
    return vr::shots_from_json(args.value("shots"));
  } catch (const vr::UnreadableRecord& e) {
    // As in read_draft, this call must not return. The argument's name goes with the reader's
    // message, so the refusal can say which argument failed.
    args.refuse_value("shots", e.what());
  }
}

}  // namespace

Reply get_replacement_project(Args& args, CommandContext& context) {
  const Workspace& workspace = context.workspace();
  const std::string project_id = args.text("projectId");
  return Reply(vr::get_replacement_project(workspace, project_id).to_json());
}

Reply save_replacement_project(Args& args, CommandContext& context) {
  const Workspace& workspace = context.workspace();
  const std::string project_id = args.text("projectId");
  // The draft is parsed while the arguments of this call are being prepared, so a refused draft
  // means the save never starts.
  vr::save_replacement_project(workspace, project_id, read_draft(args));
  return Reply(nullptr);
}

Reply adopt_replacement_draft(Args& args, CommandContext& context) {
  const Workspace& workspace = context.workspace();
  const std::optional<std::string> project_id =
      vr::adopt_replacement_draft(workspace, read_draft(args));
  // The service may give no project id, and the page then gets null.
  return Reply(or_null(project_id));
}

Reply discard_replacement_draft(Args& args, CommandContext& context) {
  const Workspace& workspace = context.workspace();
  vr::discard_replacement_draft(workspace, args.text("draftId"));
  return Reply(nullptr);
}

Reply import_replacement_video(Args&, CommandContext& context) {
  const Workspace& workspace = context.workspace();
  // No path is read from the page; the service gets the platform and may come back without a clip,
  // which is answered with null rather than an error.
  const auto clip = vr::import_replacement_video(workspace, context.platform);
  return Reply(clip ? vr::to_json(*clip) : ojson(nullptr));
}

Reply prepare_replacement_video(Args& args, CommandContext& context) {
  const Workspace& workspace = context.workspace();
  // The page's draftId serves as the clip id here and in replacement_frame.
  const std::string clip_id = args.text("draftId");
  const std::vector<vr::ShotSelection> shots = read_shots(args);
  const std::uint64_t person_count = args.whole_number("personCount");
  const std::string operation_id = args.text("operationId");
  // All arguments, the marking included, have been read by now, so a malformed one cannot
  // interrupt the preparation halfway.
  vr::prepare_replacement_video(workspace, context.platform, clip_id, shots, person_count,
                                operation_id);
  return Reply(nullptr);
}

Reply replacement_frame(Args& args, CommandContext& context) {
  const Workspace& workspace = context.workspace();
  const std::string clip_id = args.text("draftId");
  // Frame numbers are read as 32-bit values, while personCount and index are read as 64-bit ones.
  const std::uint32_t frame = args.whole_number32("frame");
  // The frame goes back as raw bytes instead of a JSON value, which is a separate kind of outcome
  // for the page.
  return Reply::bytes(vr::replacement_frame(workspace, clip_id, frame));
}

Reply select_replacement_people(Args& args, CommandContext& context) {
  const Workspace& workspace = context.workspace();
  const std::string project_id = args.text("projectId");
  // The list may be left out, and the service is given that absence rather than an empty list made
  // up here.
  const auto character_ids = args.optional_text_list("characterIds");
  // Created as an array so that a result without people is an empty list and not null.
  ojson people = ojson::array();
  for (const vr::ReplacementPerson& person :
       vr::select_replacement_people(workspace, context.platform, project_id, character_ids))
    people.push_back(vr::to_json(person));
  return Reply(std::move(people));
}

Reply submit_replacement_video(Args& args, CommandContext& context) {
  const Workspace& workspace = context.workspace();
  // Gathers the whole request before the service is called, so a bad field leaves nothing
  // submitted. The token is required here, unlike in the generating commands for characters and
  // shots.
  vr::SubmitArguments submit;
  submit.project_id = args.text("projectId");
  submit.request_id = args.text("requestId");
  submit.duration = args.whole_number32("duration");
  submit.expected_price = args.whole_number32("expectedPrice");
  submit.token = args.text("token");
  return Reply(vr::submit_replacement_video(workspace, submit).to_json());
}

Reply download_replacement_video(Args& args, CommandContext& context) {
  const Workspace& workspace = context.workspace();
  const std::string draft_id = args.text("draftId");
  const std::string task_id = args.text("taskId");
  // Left out, the flag counts as false, so matching the source duration must be asked for.
  const bool match_source_duration = args.optional_flag("matchSourceDuration").value_or(false);
  // The token is required, but the refresh token may be missing and then stays none in the login.
  vr::CloudLogin login;
  login.token = args.text("token");
  login.refresh_token = args.optional_text("refreshToken");
  vr::download_replacement_video(workspace, draft_id, task_id, match_source_duration, login);
  return Reply(nullptr);
}

Reply cache_replacement_segment(Args& args, CommandContext& context) {
  const Workspace& workspace = context.workspace();
  const std::string project_id = args.text("projectId");
  const std::string batch_id = args.text("batchId");
  const std::uint64_t index = args.whole_number("index");
  vr::CloudLogin login;
  login.token = args.text("token");
  login.refresh_token = args.optional_text("refreshToken");
  // The index picks the segment within the batch and is passed on as sent; this handler makes no
  // range check on it.
  vr::cache_replacement_segment(workspace, project_id, batch_id, index, login);
  return Reply(nullptr);
}

Reply assemble_replacement_video(Args& args, CommandContext& context) {
  const Workspace& workspace = context.workspace();
  vr::AssemblyRequest request;
  request.project_id = args.text("projectId");
  request.batch_id = args.text("batchId");
  request.result_id = args.text("resultId");
  // The list is read with the nullable reader, so a null can stand in place of the task list.
  request.tasks = args.nullable_text_list("tasks");
  // The service's result goes to the reply as it is, without a to_json() call.
  return Reply(vr::assemble_replacement_video(workspace, request));
}

Reply export_replacement_video(Args& args, CommandContext& context) {
  const Workspace& workspace = context.workspace();
  const std::string project_id = args.text("projectId");
  const std::string draft_id = args.text("draftId");
  const std::string task_id = args.text("taskId");
  // An export may end without a value, and or_null reports that to the page as null.
  return Reply(or_null(
      vr::export_replacement_video(workspace, context.platform, project_id, draft_id, task_id)));
}

}  // namespace kivo::commands
