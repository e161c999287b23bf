#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace kivo::runtime {

struct LaunchPlan {
  std::string program;
  std::vector<std::string> args;
  bool search_path = false;
  // None keeps this process's environment.
  std::optional<std::vector<std::string>> environment = {};
  int stdout_fd = -1;
  // -1 sends stderr to /dev/null.
  int stderr_fd = -1;
  std::optional<std::filesystem::path> working_dir = {};
};

// Starts the program in a process group of its own, stdin on /dev/null, every signal at its
// default and none blocked. The child is killed when this process ends, however it ends, and its
// group stays recorded for end_child_groups until forget_child_group.
std::expected<pid_t, std::error_code> launch(const LaunchPlan& plan);

// Called once the group's leader has been reaped.
void forget_child_group(pid_t group);

// Kills every recorded group, grandchildren included; for the program's way out.
void end_child_groups();

}  // namespace kivo::runtime
