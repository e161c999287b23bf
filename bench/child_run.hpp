#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kivo::bench {

struct ChildRun {
  int exit_code = -1;
  std::string output;
};

// Starts a program with its stdout going to `output` and its stderr dropped; none when it
// cannot start. `extra_env` ("NAME=value") comes after this process's own environment.
std::optional<pid_t> start_child(std::vector<std::string> args, const std::filesystem::path& output,
                                 const std::vector<std::string>& extra_env = {});

// Runs a program to its end. Its stdout goes to a file in `scratch` (nothing to drain while it
// runs) and is read back; its stderr is dropped. `extra_env` ("NAME=value") comes after this
// process's own environment.
ChildRun run_child(std::vector<std::string> args, const std::filesystem::path& scratch,
                   const std::vector<std::string>& extra_env = {});

}  // namespace kivo::bench
