/*
 * Starts programs by fork and exec and keeps the set of process groups to kill on the way out.
 * launch prepares the path and the argument arrays in the parent, forks on one dedicated thread,
 * then reads a close-on-exec pipe: end of file is taken as a successful exec, an errno value as a
 * failed step in the child. The group set, behind its own mutex, gains an entry at the fork and
 * loses it in forget_child_group.
 */
#include "runtime/launch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include "runtime/unique_fd.hpp"

extern char** environ;

namespace kivo::runtime {
namespace {

std::error_code last_error() {
  return {errno, std::generic_category()};
}

// The kernel sends the parent-death signal when the thread that forked ends, not the process.
// Pool threads retire when idle, so every fork happens on this one thread, which lives as long
// as the process.
class ForkThread {
 public:
  static ForkThread& instance() {
    static auto* thread = new ForkThread();  // never destroyed: children outlive no static
    return *thread;
  }

  // Blocks until the fork thread has run fn, so fn may capture the caller's locals by reference;
  // what fn throws comes out of result.get(). Called from the fork thread itself it would wait
  // forever.
  template <class F>
  auto run(F fn) -> std::invoke_result_t<F> {
    std::packaged_task<std::invoke_result_t<F>()> task(std::move(fn));
    auto result = task.get_future();
    {
      std::lock_guard lock(mutex_);
      queue_.emplace_back(std::move(task));
    }
    ready_.notify_one();
    return result.get();
  }

 private:
  ForkThread() {
    std::thread([this] {
      for (;;) {
        std::move_only_function<void()> task;
        {
          std::unique_lock lock(mutex_);
          ready_.wait(lock, [this] { return !queue_.empty(); });
          task = std::move(queue_.front());
          queue_.pop_front();
        }
        task();
      }
    }).detach();
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::move_only_function<void()>> queue_;
};

std::mutex& groups_mutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}

std::set<pid_t>& groups() {
  static auto* set = new std::set<pid_t>();
  return *set;
}

// As posix_spawnp looks a bare name up, but before the fork, where looking is still allowed.
std::expected<std::string, std::error_code> resolve(const LaunchPlan& plan) {
  if (!plan.search_path || plan.program.find('/') != std::string::npos)
    return plan.program;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto end = dirs.find(':');
    const std::string_view dir = dirs.substr(0, end);
    // An empty entry means the current directory: with PATH "/opt/bin::/bin" and program "ls" this
    // tries /opt/bin/ls, ./ls and /bin/ls.
    const std::string candidate = std::string(dir.empty() ? "." : dir) + "/" + plan.program;
    if (::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (end == std::string_view::npos)
      return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    dirs.remove_prefix(end + 1);
  }
}

// Between fork and exec: only calls that are safe in the child of a threaded process.
[[noreturn]] void become_child(const char* program, char* const* argv, char* const* envp,
                               pid_t parent, int stdout_fd, int stderr_fd, const char* working_dir,
                               int report_fd) {
  // errno is copied first because write may change it. _exit skips the exit handlers and the stdio
  // buffers inherited from the parent.
  const auto fail = [report_fd] {
    const int error = errno;
    (void)!::write(report_fd, &error, sizeof error);
    ::_exit(127);
  };
  // The child's pid becomes its group id, which is why the parent can record the pid and later
  // signal -pid.
  if (::setpgid(0, 0) != 0)
    fail();
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
    fail();
  // The parent may have died before the line above.
  if (::getppid() != parent)
    ::_exit(127);
  // exec resets handled signals but keeps ignored ones ignored and the blocked mask as it was, so
  // both are cleared by hand. SIGKILL and SIGSTOP cannot be changed.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP)
      ::sigaction(signal, &fallback, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  // Every descriptor here is close-on-exec; only the copies dup2 makes reach the program.
  const auto place = [&fail](int fd, int target) {
    if (fd < 0)
      fail();
    // dup2 onto the same number does nothing and would leave close-on-exec set, so in that case
    // the flag is cleared instead.
    if (fd == target ? ::fcntl(fd, F_SETFD, 0) != 0 : ::dup2(fd, target) < 0)
      fail();
  };
  place(::open("/dev/null", O_RDONLY | O_CLOEXEC), STDIN_FILENO);
  place(stdout_fd, STDOUT_FILENO);
  place(stderr_fd >= 0 ? stderr_fd : ::open("/dev/null", O_WRONLY | O_CLOEXEC), STDERR_FILENO);
  if (working_dir != nullptr && ::chdir(working_dir) != 0)
    fail();
  ::execve(program, argv, envp);
  fail();
  ::_exit(127);
}

}  // namespace

std::expected<pid_t, std::error_code> launch(const LaunchPlan& plan) {
  const auto program = resolve(plan);
  if (!program)
    return std::unexpected(program.error());
  // Both arrays borrow strings owned by plan. They are built before the fork because allocating in
  // the child of a threaded process can deadlock.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(plan.program.c_str()));
  for (const auto& arg : plan.args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (plan.environment) {
    for (const auto& entry : *plan.environment)
      envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
  }
  char* const* child_env = plan.environment ? envp.data() : environ;
  const char* working_dir = plan.working_dir ? plan.working_dir->c_str() : nullptr;

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0)
    return std::unexpected(last_error());
  UniqueFd report_read(report[0]);
  UniqueFd report_write(report[1]);
  const pid_t parent = ::getpid();

  const pid_t pid = ForkThread::instance().run([&]() -> pid_t {
    // Recorded before the fork so an exit racing this start still finds the group.
    std::lock_guard lock(groups_mutex());
    const pid_t child = ::fork();
    if (child == 0) {
      become_child(program->c_str(), argv.data(), child_env, parent, plan.stdout_fd, plan.stderr_fd,
                   working_dir, report_write.get());
    }
    if (child > 0)
      groups().insert(child);
    return child < 0 ? -errno : child;
  });
  // errno is per thread, so the fork thread sends a failure back as a negative number: EAGAIN
  // arrives as -EAGAIN and is negated again here.
  if (pid < 0)
    return std::unexpected(std::error_code(-pid, std::generic_category()));
  // While the parent holds a write end of its own, the read below would never see end of file.
  report_write.reset();

  int error = 0;
  ssize_t got;
  while ((got = ::read(report_read.get(), &error, sizeof error)) < 0 && errno == EINTR) {
  }
  if (got == 0)
    return pid;
  // The start failed, so no caller gets this pid to wait on; it is reaped here to leave no zombie.
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  forget_child_group(pid);
  return std::unexpected(
      std::error_code(got == sizeof error ? error : EIO, std::generic_category()));
}

void forget_child_group(pid_t group) {
  std::lock_guard lock(groups_mutex());
  groups().erase(group);
}

void end_child_groups() {
  std::lock_guard lock(groups_mutex());
  // A negative pid addresses the whole group. A fork happens under this same lock, so its child is
  // either recorded before this loop or forked after it.
  for (const pid_t group : groups())
    ::kill(-group, SIGKILL);
}

}  // namespace kivo::runtime
