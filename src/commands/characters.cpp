/*
 * Turns calls about characters into calls on the character services. A handler first reads its
 * arguments into locals, then asks the context for the workspace, then calls one service function
 * and wraps the result as a JSON reply. Plain lookups of a record, the library or the source lists
 * get just the workspace's pool; the other services get the whole workspace. The bodies of create
 * and update pass through a field list and a reader function that builds the struct the service
 * takes.
 */
#include "commands/characters.hpp"

#include <array>

#include "services/characters/edits.hpp"
#include "services/characters/lifecycle.hpp"
#include "services/characters/records.hpp"
#include "services/characters/sources.hpp"

namespace kivo::commands {

using app::CommandContext;
using app::Reply;
namespace ch = kivo::characters;

namespace {

// The names inside a body are in snake_case, while the arguments around it, such as characterId,
// are in camelCase. A new field has to be added here and in read_create, and the array size must
// grow with it: a size larger than the list would leave empty names at the end.
constexpr std::array<std::string_view, 10> kCreateFields = {
    "name",     "age",          "gender",          "appearance",
    "kind",     "product_size", "product_sources", "clothing_sources",
    "style_id", "voice_id"};
constexpr RecordShape kCreateShape{kCreateFields, kCreateFields.size()};

// These are the fields of a create without kind, so an update has no way to pass a new kind to the
// service.
constexpr std::array<std::string_view, 9> kUpdateFields = {"name",
                                                           "age",
                                                           "gender",
                                                           "appearance",
                                                           "product_size",
                                                           "product_sources",
                                                           "clothing_sources",
                                                           "style_id",
                                                           "voice_id"};
constexpr RecordShape kUpdateShape{kUpdateFields, kUpdateFields.size()};

// Only name is demanded. A missing appearance becomes empty text, and the other fields become
// optionals. The initializers must follow the order in which CharacterCreate declares its members,
// and they run from top to bottom, so a bad name is met before a bad age.
ch::CharacterCreate read_create(const RecordReader& body) {
  return {
      .name = body.required_text("name"),
      .age = body.text("age").value_or_none(),
      .gender = body.text("gender").value_or_none(),
      .appearance = body.text_or("appearance", ""),
      .kind = body.text("kind").value_or_none(),
      .product_size = body.text("product_size").value_or_none(),
      .product_sources = body.text_list("product_sources").value_or_none(),
      .clothing_sources = body.text_list("clothing_sources").value_or_none(),
      .style_id = body.text("style_id").value_or_none(),
      .voice_id = body.text("voice_id").value_or_none(),
  };
}

// Age, gender, product_size, style_id and voice_id are passed on as the reader returned them, so
// the service can still tell a field that was left out from one sent as null. The others go
// through value_or_none() into plain optionals, where that difference is lost. Moving a field from
// one group to the other changes what an update can express.
ch::CharacterUpdate read_update(const RecordReader& body) {
  return {
      .name = body.text("name").value_or_none(),
      .age = body.text("age"),
      .gender = body.text("gender"),
      .appearance = body.text("appearance").value_or_none(),
      .product_size = body.text("product_size"),
      .product_sources = body.text_list("product_sources").value_or_none(),
      .clothing_sources = body.text_list("clothing_sources").value_or_none(),
      .style_id = body.text("style_id"),
      .voice_id = body.text("voice_id"),
  };
}

}  // namespace

Reply get_character(Args& args, CommandContext& context) {
  // Reading the argument before the workspace means that a missing or malformed id ends the call
  // before any workspace work begins.
  const std::string character_id = args.text("characterId");
  const Workspace& workspace = context.workspace();
  return Reply(ch::get_character(*workspace.pool, character_id).to_json());
}

// The arguments are unnamed because none is read; the reply covers the whole library.
Reply list_characters(Args&, CommandContext& context) {
  const Workspace& workspace = context.workspace();
  return Reply(ch::to_json(ch::list_characters(*workspace.pool)));
}

Reply create_character(Args& args, CommandContext& context) {
  const ch::CharacterCreate body = read_create(args.record("body", kCreateShape));
  // A call without a token still goes on to the service, which receives none in its place.
  const std::optional<std::string> token = args.optional_text("token");
  const Workspace& workspace = context.workspace();
  return Reply(ch::create_character(workspace, body, token).to_json());
}

Reply update_character(Args& args, CommandContext& context) {
  const std::string character_id = args.text("characterId");
  const ch::CharacterUpdate body = read_update(args.record("body", kUpdateShape));
  const Workspace& workspace = context.workspace();
  return Reply(ch::update_character(workspace, character_id, body).to_json());
}

Reply list_product_sources(Args& args, CommandContext& context) {
  const std::string character_id = args.text("characterId");
  const Workspace& workspace = context.workspace();
  // The service's list converts directly to JSON here, without a to_json() of its own.
  return Reply(ojson(ch::list_product_sources(*workspace.pool, character_id)));
}

Reply list_clothing_sources(Args& args, CommandContext& context) {
  const std::string character_id = args.text("characterId");
  const Workspace& workspace = context.workspace();
  return Reply(ojson(ch::list_clothing_sources(*workspace.pool, character_id)));
}

Reply list_character_images(Args& args, CommandContext& context) {
  const std::string character_id = args.text("characterId");
  const Workspace& workspace = context.workspace();
  return Reply(ch::to_json(ch::list_character_images(workspace, character_id)));
}

Reply set_primary_character_image(Args& args, CommandContext& context) {
  const std::string character_id = args.text("characterId");
  const std::string image_id = args.text("imageId");
  const Workspace& workspace = context.workspace();
  // Both ids are plain strings, so swapping them would still compile; the service takes the
  // character first.
  return Reply(ch::set_primary_character_image(workspace, character_id, image_id).to_json());
}

Reply delete_character_image(Args& args, CommandContext& context) {
  const std::string character_id = args.text("characterId");
  const std::string image_id = args.text("imageId");
  const Workspace& workspace = context.workspace();
  // No result is looked at, so the page gets null whenever this call returns; a failure has to
  // arrive as an exception.
  ch::delete_character_image(workspace, character_id, image_id);
  return Reply(ojson(nullptr));
}

Reply finalize_character(Args& args, CommandContext& context) {
  const std::string character_id = args.text("characterId");
  const Workspace& workspace = context.workspace();
  return Reply(ch::finalize_character(workspace, character_id).to_json());
}

Reply regenerate_character_image(Args& args, CommandContext& context) {
  const std::string character_id = args.text("characterId");
  const std::optional<std::string> token = args.optional_text("token");
  const Workspace& workspace = context.workspace();
  return Reply(ch::regenerate_character_image(workspace, character_id, token).to_json());
}

Reply delete_character(Args& args, CommandContext& context) {
  const std::string character_id = args.text("characterId");
  const Workspace& workspace = context.workspace();
  ch::delete_character(workspace, character_id);
  return Reply(ojson(nullptr));
}

}  // namespace kivo::commands
