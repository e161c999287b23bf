/*
 * Connects the image project calls to their services: loading, saving a draft, saving references
 * and generating. Saving a draft and generating read the same draft record through read_draft, so
 * both accept the same fields. Arguments are read before the workspace is requested, and a
 * malformed one therefore stops the call before a service runs.
 */
#include "commands/image_projects.hpp"

#include <array>

#include "services/image_projects/generation.hpp"
#include "services/image_projects/store.hpp"

namespace kivo::commands {

using app::CommandContext;
using app::Reply;
using image_projects::ImageProjectDraft;

namespace {

constexpr std::array<std::string_view, 3> kDraftFields = {"name", "prompt", "aspect_ratio"};
constexpr RecordShape kDraftShape{kDraftFields, 3};

// All three fields must be present. They are passed by position as name, prompt and aspect_ratio,
// all of them text, so a changed order would compile and mix them up.
ImageProjectDraft read_draft(const Args& args) {
  const RecordReader draft = args.record("draft", kDraftShape);
  return {draft.required_text("name"), draft.required_text("prompt"),
          draft.required_text("aspect_ratio")};
}

}  // namespace

Reply get_image_project(Args& args, CommandContext& context) {
  const std::string project_id = args.text("projectId");
  const Workspace& workspace = context.workspace();
  return Reply(image_projects::get_image_project(workspace, project_id).to_json());
}

Reply save_image_project(Args& args, CommandContext& context) {
  const std::string project_id = args.text("projectId");
  const ImageProjectDraft draft = read_draft(args);
  const Workspace& workspace = context.workspace();
  // This needs just the pool, and the page gets null back rather than the stored draft.
  image_projects::write_draft(*workspace.pool, project_id, draft);
  return Reply(ojson(nullptr));
}

Reply save_image_project_references(Args& args, CommandContext& context) {
  const std::string project_id = args.text("projectId");
  const std::vector<std::string> sources = args.text_list("sources");
  const std::string reference_version = args.text("referenceVersion");
  const Workspace& workspace = context.workspace();
  return Reply(image_projects::save_image_project_references(workspace, project_id, sources,
                                                             reference_version)
                   .to_json());
}

Reply generate_project_image(Args& args, CommandContext& context) {
  const std::string project_id = args.text("projectId");
  // The draft travels with the call, so this handler passes on the page's current text without
  // calling write_draft itself.
  const ImageProjectDraft draft = read_draft(args);
  const std::string reference_version = args.text("referenceVersion");
  const std::optional<std::string> token = args.optional_text("token");
  const Workspace& workspace = context.workspace();
  return Reply(
      image_projects::generate_project_image(workspace, project_id, draft, reference_version, token)
          .to_json());
}

}  // namespace kivo::commands
