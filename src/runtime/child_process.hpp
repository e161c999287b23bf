#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "runtime/unique_fd.hpp"

namespace kivo::runtime {

struct ChildOptions {
  // A path, or with search_path a bare name looked up in PATH.
  std::string program;
  std::vector<std::string> args;
  bool search_path = false;
  // Where stdout goes instead of being captured (created or truncated).
  std::optional<std::filesystem::path> stdout_file = {};
  std::optional<std::chrono::milliseconds> total_timeout = {};
  // Longest stretch without a byte on a captured stream.
  std::optional<std::chrono::milliseconds> inactivity_timeout = {};
  // Destroying the handle before wait() finished kills the child's whole process group.
  bool kill_on_drop = false;
};

enum class ChildTimeout { kNone, kTotal, kInactivity };

struct ChildResult {
  std::optional<int> exit_code;
  std::optional<int> signal;
  // Set when a time-out fired and the group was killed.
  ChildTimeout timed_out = ChildTimeout::kNone;
  std::string stdout_data;  // empty when stdout went to a file
  std::string stderr_data;

  bool succeeded() const { return exit_code == 0 && timed_out == ChildTimeout::kNone; }
};

// A child in its own process group with stdin on /dev/null and stdout and stderr captured.
// Every descriptor it opens is close-on-exec, so no child inherits another's pipes.
class ChildProcess {
 public:
  static std::expected<ChildProcess, std::error_code> spawn(const ChildOptions& options);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  // Reaps the child: kills its group first with kill_on_drop, otherwise reaps it in the
  // background once it ends.
  ~ChildProcess();

  // Drains both streams until they close and the child ends (or a time-out kills the group),
  // then reaps it. Later calls return the same result.
  const ChildResult& wait();

 private:
  ChildProcess() = default;
  void drain(ChildResult& result);
  void abandon();

  pid_t pid_ = -1;
  UniqueFd pidfd_;
  UniqueFd stdout_;
  UniqueFd stderr_;
  std::chrono::steady_clock::time_point started_;
  std::optional<std::chrono::milliseconds> total_timeout_;
  std::optional<std::chrono::milliseconds> inactivity_timeout_;
  bool kill_on_drop_ = false;
  std::optional<ChildResult> result_;
};

}  // namespace kivo::runtime
