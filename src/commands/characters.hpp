/*
 * Declares the character handlers, which share one signature so that they can be registered alike,
 * even where a handler reads no arguments. Each takes the call's arguments and its context by
 * reference and returns the reply by value.
 */
#pragma once

#include "app/command_context.hpp"

namespace kivo::commands {

// The character library: records, edits, reference sources, sheets and their lifecycle.
app::Reply get_character(Args& args, app::CommandContext& context);
app::Reply list_characters(Args& args, app::CommandContext& context);
// The token argument is optional here and in regenerate_character_image; the other handlers of
// this group read none.
app::Reply create_character(Args& args, app::CommandContext& context);
app::Reply update_character(Args& args, app::CommandContext& context);
app::Reply list_product_sources(Args& args, app::CommandContext& context);
app::Reply list_clothing_sources(Args& args, app::CommandContext& context);
app::Reply list_character_images(Args& args, app::CommandContext& context);
app::Reply set_primary_character_image(Args& args, app::CommandContext& context);
app::Reply delete_character_image(Args& args, app::CommandContext& context);
app::Reply finalize_character(Args& args, app::CommandContext& context);
app::Reply regenerate_character_image(Args& args, app::CommandContext& context);
app::Reply delete_character(Args& args, app::CommandContext& context);

}  // namespace kivo::commands
