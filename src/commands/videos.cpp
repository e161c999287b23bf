/*
 * Translates video calls into service calls: each handler reads its arguments, then asks the
 * context for the workspace, and wraps the service's result in a Reply. Because the workspace
 * comes last, an exception over an argument is raised before one over the session. The handlers
 * keep no state of their own. Whole-project generation and the redoing of one segment share a
 * single service function and differ only in the target they pass.
 */
#include "commands/videos.hpp"

#include "services/video/film/exports.hpp"
#include "services/video/film/join.hpp"
#include "services/video/job/start.hpp"
#include "services/video/records.hpp"

namespace kivo::commands {

using app::CommandContext;
using app::Reply;

namespace {

// Starts from an explicit array, so an empty list is answered as [] and not as null. The entries
// keep the order in which the service returned them.
template <class Out>
ojson to_json_array(const std::vector<Out>& entries) {
  ojson out = ojson::array();
  for (const auto& entry : entries)
    out.push_back(entry.to_json());
  return out;
}

}  // namespace

Reply list_video_segments(Args& args, CommandContext& context) {
  const std::string project_id = args.text("projectId");
  const Workspace& workspace = context.workspace();
  return Reply(to_json_array(video::list_video_segments(workspace, project_id)));
}

Reply list_video_clips(Args& args, CommandContext& context) {
  const std::string project_id = args.text("projectId");
  const Workspace& workspace = context.workspace();
  return Reply(to_json_array(video::list_video_clips(workspace, project_id)));
}

// Passes no target, which is the only difference from regenerate_video_segment. Options missing
// from the call stay empty optionals, so the service can tell them from given values.
Reply generate_videos(Args& args, CommandContext& context) {
  const std::string project_id = args.text("projectId");
  const auto token = args.optional_text("token");
  const auto refresh_token = args.optional_text("refreshToken");
  const auto model = args.optional_text("model");
  const auto resolution = args.optional_text("resolution");
  const Workspace& workspace = context.workspace();
  return Reply(video::generate_videos(workspace, project_id, token, refresh_token, model,
                                      resolution, std::nullopt)
                   .to_json());
}

Reply regenerate_video_segment(Args& args, CommandContext& context) {
  const std::string project_id = args.text("projectId");
  // The group index and the shot ids together name the segment. Both are read as required
  // arguments, unlike the four optional ones below.
  const video::SegmentTarget target{args.signed_number("groupIndex"), args.text_list("shotIds")};
  const auto token = args.optional_text("token");
  const auto refresh_token = args.optional_text("refreshToken");
  const auto model = args.optional_text("model");
  const auto resolution = args.optional_text("resolution");
  const Workspace& workspace = context.workspace();
  return Reply(
      video::generate_videos(workspace, project_id, token, refresh_token, model, resolution, target)
          .to_json());
}

Reply export_video_segment(Args& args, CommandContext& context) {
  const std::string project_id = args.text("projectId");
  const std::string segment_id = args.text("segmentId");
  const Workspace& workspace = context.workspace();
  return Reply(
      or_null(video::export_video_segment(workspace, context.platform, project_id, segment_id)));
}

Reply export_video_clip(Args& args, CommandContext& context) {
  const std::string project_id = args.text("projectId");
  const Workspace& workspace = context.workspace();
  return Reply(or_null(video::export_video_clip(workspace, context.platform, project_id)));
}

// Unlike the two exports above, this joins the film and needs no platform. A call without
// allowPartial counts as false, so a partial film has to be asked for explicitly.
Reply export_video(Args& args, CommandContext& context) {
  const std::string project_id = args.text("projectId");
  const bool allow_partial = args.optional_flag("allowPartial").value_or(false);
  const Workspace& workspace = context.workspace();
  return Reply(video::join_film(workspace, project_id, allow_partial).to_json());
}

}  // namespace kivo::commands
