#pragma once

#include <string>
#include <string_view>

namespace kivo::sim {

// The ways a test can have the stand-in's rewrite answer go wrong.
enum class RewriteFault {
  none,             // a valid rewrite of exactly the given act
  fenced,           // the valid rewrite inside a ```json fence
  cut_off,          // the JSON breaks off half way
  extra_member,     // a member beside "shots"
  renumbered,       // the last shot's number skips one
  dropped_shot,     // one shot fewer than asked
  blank_field,      // the first shot's picture is blank
  missing_term,     // the first shot's size without its English term
  unlabelled_line,  // a dialogue line of the first shot names no speaker
  lost_period,      // the first shot with a time of day loses it
};

// Whether a chat's system message asks for an act rewrite.
bool is_rewrite_request(std::string_view system_message);

// The stand-in's rewrite of the act in the user message: every shot kept in number and order,
// flagged words softened, sizes and camera moves given their English terms, every dialogue line
// labelled, the scene (and its time of day) kept. The fault breaks it as named.
std::string rewrite_act(std::string_view user_message, RewriteFault fault);

}  // namespace kivo::sim
