#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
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
  // Stderr goes to /dev/null instead of being captured.
  bool discard_stderr = false;
  // The child's working directory; none keeps this process's.
  std::optional<std::filesystem::path> working_dir = {};
  // Set in the child on top of this process's environment, replacing a variable of that name.
  std::vector<std::pair<std::string, std::string>> environment = {};
  std::optional<std::chrono::milliseconds> total_timeout = {};
  // Longest stretch without a byte on a captured stream.
  std::optional<std::chrono::milliseconds> inactivity_timeout = {};
  // Destroying the handle before wait() finished kills the child's whole process group.
  bool kill_on_drop = false;
};

// kWaitLimit: the limit given to wait_for.
enum class ChildTimeout { kNone, kTotal, kInactivity, kWaitLimit };

struct ChildResult {
  std::optional<int> exit_code;
  std::optional<int> signal;
  // Set when a time-out fired and the group was killed.
  ChildTimeout timed_out = ChildTimeout::kNone;
  std::string stdout_data;  // empty when stdout went to a file
  std::string stderr_data;

  bool succeeded() const { return exit_code == 0 && timed_out == ChildTimeout::kNone; }
};

// The longest line read_line hands out, without its line end.
inline constexpr std::size_t kMaxLineBytes = 1024 * 1024;

struct LineRead {
  // kEnd: stdout closed and every line handed out. kTimedOut: no whole line within the limit;
  // the child runs on. kFailed: stdout could not be waited on. kTooLong: a line went past
  // kMaxLineBytes; what was read of it is dropped and the child runs on.
  enum class Status { kLine, kEnd, kTimedOut, kFailed, kTooLong };
  Status status = Status::kEnd;
  std::string line;  // kLine: without its "\n" or "\r\n"
};

// A child in its own process group, killed when this process ends, with stdin on /dev/null and
// stdout and stderr captured unless the options send them elsewhere. Every descriptor it opens is
// close-on-exec, so no child inherits another's pipes.
class ChildProcess {
 public:
  static std::expected<ChildProcess, std::error_code> spawn(const ChildOptions& options);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  // Reaps the child: kills its group first with kill_on_drop, otherwise reaps it in the
  // background once it ends.
  ~ChildProcess();

  // Drains both streams until they close and the child ends (or a time-out kills the group),
  // then reaps it. Output that read_line has not handed out lands in the result. Later calls
  // return the same result.
  const ChildResult& wait();
  // wait() that also gives up after `limit` from now: the group is killed and timed_out is
  // kWaitLimit.
  const ChildResult& wait_for(std::chrono::milliseconds limit);

  // The next line of stdout as soon as it is whole, waiting at most `limit` for it; stderr is
  // drained meanwhile. A last line without "\n" comes when stdout closes. Only the limit given
  // here applies, not the options' time-outs.
  LineRead read_line(std::chrono::milliseconds limit);

 private:
  ChildProcess() = default;
  const ChildResult& finish(std::optional<std::chrono::steady_clock::time_point> limit);
  void drain(ChildResult& result, std::optional<std::chrono::steady_clock::time_point> limit);
  std::optional<std::string> take_line();
  void abandon();

  pid_t pid_ = -1;
  UniqueFd pidfd_;
  UniqueFd stdout_;
  UniqueFd stderr_;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point last_output_;
  std::string stdout_pending_;      // read from stdout, not yet handed out by read_line
  std::size_t stdout_scanned_ = 0;  // bytes of stdout_pending_ known to hold no "\n"
  std::string stderr_seen_;         // read from stderr while reading lines
  std::optional<std::chrono::milliseconds> total_timeout_;
  std::optional<std::chrono::milliseconds> inactivity_timeout_;
  bool kill_on_drop_ = false;
  std::optional<ChildResult> result_;
};

}  // namespace kivo::runtime
