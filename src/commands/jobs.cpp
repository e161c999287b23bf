/*
 * Serves job polling and starts the storyboard split and the image batch. Polling hands the
 * services an id together with jobs::project_in(workspace), while the two starters read a body and
 * an optional token and answer with the JSON of what the service returns.
 */
#include "commands/jobs.hpp"

#include <array>

#include "services/generation/batch_job.hpp"
#include "services/jobs/polling.hpp"
#include "services/storyboard/split_job.hpp"

namespace kivo::commands {

using app::CommandContext;
using app::Reply;

namespace {

constexpr std::array<std::string_view, 1> kSplitFields = {"script"};
constexpr RecordShape kSplitShape{kSplitFields, 0};

constexpr std::array<std::string_view, 4> kBatchFields = {"aspect_ratio", "only_pending", "seed",
                                                          "ref_strength"};
constexpr RecordShape kBatchShape{kBatchFields, 0};

// The || keeps required_flag from being asked about a field that is not there. Left out gives true
// at once; a sent false gives false || false, which is false. The style_prompt member stays empty
// because the body has no field for it.
generation::BatchParams batch_params(const RecordReader& body) {
  // Left out it means true; null is refused like any other value of the wrong type.
  const bool only_pending =
      body.flag("only_pending").is_absent() || body.required_flag("only_pending");
  return {.seed = body.signed_number("seed").value_or_none(),
          .ref_strength = body.real("ref_strength").value_or_none(),
          .aspect_ratio = body.text("aspect_ratio").value_or_none(),
          .style_prompt = {},
          .only_pending = only_pending};
}

}  // namespace

Reply list_active_jobs(Args& args, CommandContext& context) {
  const std::string project_id = args.text("projectId");
  const Workspace& workspace = context.workspace();
  return Reply(jobs::list_active_jobs(project_id, jobs::project_in(workspace)));
}

Reply get_job(Args& args, CommandContext& context) {
  const std::string job_id = args.text("jobId");
  const Workspace& workspace = context.workspace();
  return Reply(jobs::get_workspace_job(job_id, jobs::project_in(workspace)));
}

Reply split_storyboard(Args& args, CommandContext& context) {
  const std::string project_id = args.text("projectId");
  const RecordReader body = args.record("body", kSplitShape);
  const std::optional<std::string> token = args.optional_text("token");
  const Workspace& workspace = context.workspace();
  // The script is taken out of the body here, after the token and workspace have been obtained,
  // and may be none.
  return Reply(storyboard::split_storyboard(workspace, project_id,
                                            body.text("script").value_or_none(), token)
                   .to_json());
}

Reply generate_batch(Args& args, CommandContext& context) {
  const std::string project_id = args.text("projectId");
  auto params = batch_params(args.record("body", kBatchShape));
  const std::optional<std::string> token = args.optional_text("token");
  const Workspace& workspace = context.workspace();
  // The parameters are moved into the service, so params must not be used after this call.
  return Reply(
      generation::generate_batch(workspace, project_id, std::move(params), token).to_json());
}

}  // namespace kivo::commands
