#pragma once

namespace kivo::app {
class Dispatcher;
}

namespace kivo::commands {

// list_active_jobs, get_job, split_storyboard and generate_batch.
void register_job_commands(app::Dispatcher& dispatcher);

}  // namespace kivo::commands
