#include "app/register_commands.hpp"

#include "commands/jobs.hpp"
#include "commands/workspace.hpp"

namespace kivo::app {

void register_commands(Dispatcher& dispatcher) {
  commands::register_workspace_commands(dispatcher);
  commands::register_job_commands(dispatcher);
}

}  // namespace kivo::app
