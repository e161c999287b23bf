#pragma once

#include "app/dispatcher.hpp"

namespace kivo::app {

// Registers the handler of every command that the core offers the pages.
void register_commands(Dispatcher& dispatcher);

}  // namespace kivo::app
