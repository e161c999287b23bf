#pragma once

#include <array>
#include <string_view>

namespace kivo::app {

// Every command the pages can call, in registration order.
extern const std::array<std::string_view, 71> kCommandNames;

bool is_command_name(std::string_view name);

}  // namespace kivo::app
