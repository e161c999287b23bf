/*
 * Handles uploading, choosing, listing and generating the images of a shot. Arguments are read
 * before the workspace is requested, and the shot id leads every service call after the workspace.
 * Results go back as JSON records, or as an array of them for the listing.
 */
#include "commands/shot_images.hpp"

#include <array>

#include "services/shots/images.hpp"

namespace kivo::commands {

using app::CommandContext;
using app::Reply;

namespace {

constexpr std::array<std::string_view, 3> kGenerateFields = {"aspect_ratio", "seed",
                                                             "ref_strength"};
constexpr RecordShape kGenerateShape{kGenerateFields, 0};

// Starts from default options and sets just the three values the page can send, so other members
// keep their defaults. The body's ref_strength goes into reference_strength.
generation::GenParams read_generate(const RecordReader& body) {
  generation::GenParams options;
  options.aspect_ratio = body.text("aspect_ratio").value_or_none();
  options.seed = body.signed_number("seed").value_or_none();
  options.reference_strength = body.real("ref_strength").value_or_none();
  return options;
}

}  // namespace

Reply upload_shot_image(Args& args, CommandContext& context) {
  const std::string shot_id = args.text("shotId");
  // The image content is held in a std::string, which may contain zero bytes; its length marks the
  // end, not a terminator.
  const std::string bytes = args.bytes("bytes");
  const std::string filename = args.text("filename");
  const Workspace& workspace = context.workspace();
  return Reply(shots::upload_shot_image(workspace, shot_id, bytes, filename).to_json());
}

Reply select_shot_image(Args& args, CommandContext& context) {
  const std::string shot_id = args.text("shotId");
  const std::string image_id = args.text("imageId");
  const Workspace& workspace = context.workspace();
  return Reply(shots::select_shot_image(workspace, shot_id, image_id).to_json());
}

Reply list_shot_images(Args& args, CommandContext& context) {
  const std::string shot_id = args.text("shotId");
  const Workspace& workspace = context.workspace();
  // Starting from an array means a shot without images is answered with an empty list rather than
  // null.
  ojson out = ojson::array();
  for (const auto& image : shots::list_shot_images(workspace, shot_id))
    out.push_back(image.to_json());
  return Reply(std::move(out));
}

Reply generate_shot(Args& args, CommandContext& context) {
  const std::string shot_id = args.text("shotId");
  const generation::GenParams options = read_generate(args.record("body", kGenerateShape));
  const std::optional<std::string> token = args.optional_text("token");
  const Workspace& workspace = context.workspace();
  return Reply(shots::generate_shot_image(workspace, shot_id, options, token).to_json());
}

}  // namespace kivo::commands
