#include "commands/shot_images.hpp"

#include <array>

#include "app/dispatcher.hpp"
#include "commands/workspace_session.hpp"
#include "services/shots/images.hpp"

namespace kivo::commands {
namespace {

using app::CommandContext;
using app::Reply;

constexpr std::array<std::string_view, 3> kGenerateFields = {"aspect_ratio", "seed",
                                                             "ref_strength"};
constexpr RecordShape kGenerateShape{kGenerateFields, 0};

generation::GenParams read_generate(const RecordReader& body) {
  generation::GenParams options;
  options.aspect_ratio = body.text("aspect_ratio").value_or_none();
  options.seed = body.signed_number("seed").value_or_none();
  options.reference_strength = body.real("ref_strength").value_or_none();
  return options;
}

Reply upload_shot_image(Args& args, CommandContext& context) {
  const std::string shot_id = args.text("shotId");
  const std::string bytes = args.bytes("bytes");
  const std::string filename = args.text("filename");
  const auto workspace = resolve_workspace(context);
  return Reply(shots::upload_shot_image(workspace, shot_id, bytes, filename).to_json());
}

Reply select_shot_image(Args& args, CommandContext& context) {
  const std::string shot_id = args.text("shotId");
  const std::string image_id = args.text("imageId");
  const auto workspace = resolve_workspace(context);
  return Reply(shots::select_shot_image(workspace, shot_id, image_id).to_json());
}

Reply list_shot_images(Args& args, CommandContext& context) {
  const std::string shot_id = args.text("shotId");
  const auto workspace = resolve_workspace(context);
  ojson out = ojson::array();
  for (const auto& image : shots::list_shot_images(workspace, shot_id))
    out.push_back(image.to_json());
  return Reply(std::move(out));
}

// generate_shot and regenerate_shot differ only in their names.
Reply generate_shot(Args& args, CommandContext& context) {
  const std::string shot_id = args.text("shotId");
  const generation::GenParams options = read_generate(args.record("body", kGenerateShape));
  const std::optional<std::string> token = args.optional_text("token");
  const auto workspace = resolve_workspace(context);
  return Reply(shots::generate_shot_image(workspace, shot_id, options, token).to_json());
}

}  // namespace

void register_shot_image_commands(app::Dispatcher& dispatcher) {
  dispatcher.add("upload_shot_image", upload_shot_image);
  dispatcher.add("select_shot_image", select_shot_image);
  dispatcher.add("list_shot_images", list_shot_images);
  dispatcher.add("generate_shot", generate_shot);
  dispatcher.add("regenerate_shot", generate_shot);
}

}  // namespace kivo::commands
