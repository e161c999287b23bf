/*
 * Starts a child process and collects its output and exit status through poll, with a pidfd
 * reporting the exit. read_line may be called first to take stdout line by line; wait or wait_for
 * then takes over what is still buffered, reads on until the streams are closed and the child has
 * exited, applies the timeouts and reaps. The result is stored, so later waits return the same
 * one. A handle dropped before that either kills the process group or leaves the child running and
 * has it reaped elsewhere.
 */
#include "runtime/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <string_view>

#include "runtime/launch.hpp"
#include "runtime/spawn.hpp"

extern char** environ;

namespace kivo::runtime {
namespace {

using Clock = std::chrono::steady_clock;

// Has to run right after the failed call, since a later call may overwrite errno.
std::error_code last_error() {
  return {errno, std::generic_category()};
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// Close-on-exec keeps other children from inheriting the writing end; a stray copy would stop the
// reader from ever seeing the end of the stream.
std::expected<Pipe, std::error_code> open_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return std::unexpected(last_error());
  Pipe pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
  // Only our reading end is non-blocking; the writing end the child gets stays blocking.
  if (::fcntl(pipe.read.get(), F_SETFL, O_NONBLOCK) != 0)
    return std::unexpected(last_error());
  return pipe;
}

enum class ReadOutcome { kData, kNothing, kClosed };

// Does a single successful read of at most 64 KiB, so a busy stream cannot keep the caller from
// the other stream or its deadlines. End of file and unexpected errors both close fd, which
// callers take as the end of the stream.
ReadOutcome read_once(UniqueFd& fd, std::string& into) {
  std::array<char, 65536> buffer;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n > 0) {
      into.append(buffer.data(), static_cast<std::size_t>(n));
      return ReadOutcome::kData;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return ReadOutcome::kNothing;
    fd.reset();
    return ReadOutcome::kClosed;
  }
}

// Through syscall: this glibc's pidfd header declares its functions without C linkage.
int open_pidfd(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

void reap(pid_t pid, int* status) {
  while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
  }
  forget_child_group(pid);
}

// Rounds up, so 0.3 ms left becomes 1 and poll does not spin on zero timeouts just before the
// deadline. A deadline already past gives 0, and none gives -1, which blocks without limit.
int poll_timeout_ms(std::optional<Clock::time_point> deadline) {
  if (!deadline)
    return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
}

// This process's environment with the given variables set on top.
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& overrides) {
  // Inherited entries with an overridden name are left out first; with the name listed twice, it
  // would be up to the child which value it sees.
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    const bool replaced = std::ranges::any_of(
        overrides, [&](const auto& variable) { return variable.first == name; });
    if (!replaced)
      entries.emplace_back(text);
  }
  for (const auto& [name, value] : overrides)
    entries.push_back(name + "=" + value);
  return entries;
}

}  // namespace

std::expected<ChildProcess, std::error_code> ChildProcess::spawn(const ChildOptions& options) {
  LaunchPlan plan{.program = options.program,
                  .args = options.args,
                  .search_path = options.search_path,
                  .working_dir = options.working_dir};
  if (!options.environment.empty())
    plan.environment = child_environment(options.environment);

  UniqueFd stdout_read;
  UniqueFd stdout_write;
  if (options.stdout_file) {
    stdout_write = UniqueFd(
        ::open(options.stdout_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!stdout_write)
      return std::unexpected(last_error());
  } else {
    auto pipe = open_pipe();
    if (!pipe)
      return std::unexpected(pipe.error());
    stdout_read = std::move(pipe->read);
    stdout_write = std::move(pipe->write);
  }
  std::optional<Pipe> stderr_pipe;
  if (!options.discard_stderr) {
    auto pipe = open_pipe();
    if (!pipe)
      return std::unexpected(pipe.error());
    stderr_pipe = std::move(*pipe);
  }
  // The plan carries bare descriptor numbers, so the owners must stay open until launch returns.
  // They close when this function ends, and they have to: while this process held a writing end,
  // the reading end would never report end of file.
  plan.stdout_fd = stdout_write.get();
  plan.stderr_fd = stderr_pipe ? stderr_pipe->write.get() : -1;

  const auto launched = launch(plan);
  if (!launched)
    return std::unexpected(launched.error());
  const pid_t pid = *launched;

  // From here the handle owns the process, so an early return cleans up through the destructor.
  ChildProcess child;
  child.pid_ = pid;
  child.started_ = Clock::now();
  child.last_output_ = child.started_;
  child.stdout_ = std::move(stdout_read);
  if (stderr_pipe)
    child.stderr_ = std::move(stderr_pipe->read);
  child.total_timeout_ = options.total_timeout;
  child.inactivity_timeout_ = options.inactivity_timeout;
  child.kill_on_drop_ = options.kill_on_drop;
  child.pidfd_ = UniqueFd(open_pidfd(pid));
  if (!child.pidfd_) {
    const auto error = last_error();
    child.kill_on_drop_ = true;  // nothing could watch it, so it must not outlive the handle
    return std::unexpected(error);
  }
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept {
  *this = std::move(other);
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The target may still own a child of its own, which has to be let go before its fields are
    // overwritten. Leaving -1 in other.pid_ makes the other destructor do nothing.
    abandon();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::move(other.pidfd_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
    started_ = other.started_;
    last_output_ = other.last_output_;
    stdout_pending_ = std::move(other.stdout_pending_);
    stdout_scanned_ = other.stdout_scanned_;
    stderr_seen_ = std::move(other.stderr_seen_);
    total_timeout_ = other.total_timeout_;
    inactivity_timeout_ = other.inactivity_timeout_;
    kill_on_drop_ = other.kill_on_drop_;
    result_ = std::move(other.result_);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  abandon();
}

// pid_ is positive only until the child is reaped, so this does nothing after a finished wait. The
// reading ends close first: a child that keeps writing then gets an error or SIGPIPE instead of
// blocking on a full pipe while it is being waited for.
void ChildProcess::abandon() {
  if (pid_ <= 0)
    return;
  stdout_.reset();
  stderr_.reset();
  pidfd_.reset();
  const pid_t pid = std::exchange(pid_, -1);
  if (kill_on_drop_) {
    // The leader is not reaped yet, so its id still names this group and no other.
    ::kill(-pid, SIGKILL);
    reap(pid, nullptr);
    return;
  }
  try {
    runtime::spawn([pid] { reap(pid, nullptr); });
  } catch (const std::system_error&) {
    reap(pid, nullptr);  // blocking here beats leaving a zombie
  }
}

const ChildResult& ChildProcess::wait() {
  return finish(std::nullopt);
}

// The limit is final, not a peek: once it passes, the process group is killed and the result says
// kWaitLimit.
const ChildResult& ChildProcess::wait_for(std::chrono::milliseconds limit) {
  return finish(Clock::now() + limit);
}

const ChildResult& ChildProcess::finish(std::optional<Clock::time_point> limit) {
  if (result_)
    return *result_;
  ChildResult result;
  // Lines already handed out by read_line are gone from the buffer, so stdout_data starts at the
  // first unread byte.
  result.stdout_data = std::exchange(stdout_pending_, {});
  result.stderr_data = std::exchange(stderr_seen_, {});
  drain(result, limit);
  int status = 0;
  // drain returns only after seeing the exit or sending SIGKILL, so this does not sit waiting on a
  // child left to run.
  reap(pid_, &status);
  // Once reaped, the id may be given to another process; clearing it keeps the destructor from
  // signalling a stranger.
  pid_ = -1;
  pidfd_.reset();
  if (WIFEXITED(status))
    result.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.signal = WTERMSIG(status);
  result_ = std::move(result);
  return *result_;
}

std::optional<std::string> ChildProcess::take_line() {
  // stdout_scanned_ marks the part known to hold no newline, so a long line is not searched again
  // from its start. With "abc" pending it becomes 3, and after "de\n" arrives the search begins
  // there.
  const std::size_t end = stdout_pending_.find('\n', stdout_scanned_);
  if (end == std::string::npos) {
    stdout_scanned_ = stdout_pending_.size();
    return std::nullopt;
  }
  std::string line = stdout_pending_.substr(0, end);
  stdout_pending_.erase(0, end + 1);
  stdout_scanned_ = 0;
  if (line.ends_with('\r'))
    line.pop_back();
  return line;
}

// Buffered lines go out before the stream's end or the deadline is looked at. After the end,
// leftover text without a newline counts as the last line and the next call gives kEnd. The total
// and inactivity timeouts are not applied here; only last_output_ is kept up to date for them.
LineRead ChildProcess::read_line(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  const auto handed_out = [](std::string line) -> LineRead {
    if (line.size() > kMaxLineBytes)
      return {LineRead::Status::kTooLong, {}};
    return {LineRead::Status::kLine, std::move(line)};
  };
  for (;;) {
    if (auto line = take_line())
      return handed_out(std::move(*line));
    if (!stdout_) {
      if (stdout_pending_.empty())
        return {LineRead::Status::kEnd, {}};
      stdout_scanned_ = 0;
      return handed_out(std::exchange(stdout_pending_, {}));
    }
    // Room for the "\r" of a line of the longest length whose "\n" is yet to come.
    if (stdout_pending_.size() > kMaxLineBytes + 1) {
      stdout_pending_.clear();
      stdout_scanned_ = 0;
      return {LineRead::Status::kTooLong, {}};
    }
    std::array<pollfd, 2> fds{};
    fds[0] = {stdout_.get(), POLLIN, 0};
    nfds_t count = 1;
    // stderr is emptied as well, because a child blocked on a full stderr pipe would never write
    // its next line.
    if (stderr_)
      fds[count++] = {stderr_.get(), POLLIN, 0};
    const int ready = ::poll(fds.data(), count, poll_timeout_ms(deadline));
    if (ready < 0 && errno != EINTR)
      return {LineRead::Status::kFailed, {}};
    // Any event counts, not just POLLIN, as a hangup has to be read to notice the end. After an
    // interrupted poll revents is still zero and the loop goes round again.
    if (fds[0].revents != 0 && read_once(stdout_, stdout_pending_) == ReadOutcome::kData)
      last_output_ = Clock::now();
    if (count > 1 && fds[1].revents != 0 && read_once(stderr_, stderr_seen_) == ReadOutcome::kData)
      last_output_ = Clock::now();
    if (ready == 0 && Clock::now() >= deadline)
      return {LineRead::Status::kTimedOut, {}};
  }
}

void ChildProcess::drain(ChildResult& result, std::optional<Clock::time_point> limit) {
  bool exited = false;
  // Picks the earliest deadline; on a tie the one considered first stays. With a total of 10 s, an
  // inactivity limit of 5 s and the last output at 7 s, the total fires at 10 s, before 12 s.
  const auto next_deadline = [&]() -> std::optional<std::pair<Clock::time_point, ChildTimeout>> {
    std::optional<std::pair<Clock::time_point, ChildTimeout>> earliest;
    const auto consider = [&](Clock::time_point at, ChildTimeout kind) {
      if (!earliest || at < earliest->first)
        earliest = {{at, kind}};
    };
    if (total_timeout_)
      consider(started_ + *total_timeout_, ChildTimeout::kTotal);
    if (inactivity_timeout_)
      consider(last_output_ + *inactivity_timeout_, ChildTimeout::kInactivity);
    if (limit)
      consider(*limit, ChildTimeout::kWaitLimit);
    return earliest;
  };

  for (;;) {
    std::array<pollfd, 3> fds{};
    std::array<std::pair<UniqueFd*, std::string*>, 2> streams{};
    // Closed streams drop out, so positions shift from turn to turn: fds[i] belongs to streams[i],
    // and the pidfd sits at stream_count.
    nfds_t count = 0;
    std::size_t stream_count = 0;
    for (auto [fd, into] :
         {std::pair{&stdout_, &result.stdout_data}, std::pair{&stderr_, &result.stderr_data}}) {
      if (*fd) {
        fds[count++] = {fd->get(), POLLIN, 0};
        streams[stream_count++] = {fd, into};
      }
    }
    // A pidfd stays readable after the exit; left in the set, it would make each poll return at
    // once.
    if (!exited)
      fds[count++] = {pidfd_.get(), POLLIN, 0};

    const auto deadline = next_deadline();
    const int timeout_ms =
        poll_timeout_ms(deadline ? std::optional(deadline->first) : std::nullopt);
    if (::poll(fds.data(), count, timeout_ms) < 0 && errno != EINTR) {
      // Waiting is impossible; end the child rather than block forever or leak it.
      ::kill(-pid_, SIGKILL);
      return;
    }
    for (std::size_t i = 0; i < stream_count; ++i) {
      if (fds[i].revents != 0 &&
          read_once(*streams[i].first, *streams[i].second) == ReadOutcome::kData)
        last_output_ = Clock::now();
    }
    if (!exited && fds[stream_count].revents != 0)
      exited = true;
    // Both conditions are needed: output may remain in the pipes after the exit, and a child may
    // close its streams and run on.
    if (exited && !stdout_ && !stderr_)
      return;

    // Worked out again because output read in this turn moves the inactivity deadline.
    const auto fired = next_deadline();
    if (fired && Clock::now() >= fired->first) {
      result.timed_out = fired->second;
      ::kill(-pid_, SIGKILL);
      // Keep what was already written, but never wait for a writer that left the group.
      for (auto [fd, into] :
           {std::pair{&stdout_, &result.stdout_data}, std::pair{&stderr_, &result.stderr_data}}) {
        while (*fd && read_once(*fd, *into) == ReadOutcome::kData) {
        }
        fd->reset();
      }
      return;
    }
  }
}

}  // namespace kivo::runtime
