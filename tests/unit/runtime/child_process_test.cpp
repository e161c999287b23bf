/*
 * Runs real shell scripts through ChildProcess and checks how it starts children, collects their
 * output, enforces time limits and cleans up. A test either waits for the whole result or takes
 * stdout line by line first, in which case wait returns just what was not yet read. Many scripts
 * start a background sleep, the grandchild, and report its pid, so that the tests can look in
 * /proc to see whether a kill reached the whole process group. Pipes, marker files and polling
 * keep the timing under control.
 */
#include "runtime/child_process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "support/files.hpp"
#include "testkit/eventually.hpp"
#include "testkit/temp_folder.hpp"

namespace kivo::runtime {
namespace {

using namespace std::chrono_literals;
using testkit::eventually;
using testkit::TempFolder;

// Arguments appended after the script become $0, $1 and so on inside it, so a caller that wants to
// pass $1 has to add a name for $0 first.
ChildOptions shell(std::string script) {
  return {.program = "/bin/sh", .args = {"-c", script}};
}

ChildResult run(const ChildOptions& options) {
  auto child = ChildProcess::spawn(options);
  // A failed start becomes an exception, so tests that use this helper need no check of their own.
  if (!child)
    throw std::system_error(child.error());
  return child->wait();
}

// A process counts as gone once it no longer runs: reaped, or a zombie left to its new parent.
bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line))
    return true;
  // The name in parentheses may itself contain blanks or parentheses, so the search runs from the
  // end. In "42 (sh) Z 1" the last parenthesis is at index 6 and the state letter at 8.
  const auto end_of_name = line.rfind(')');
  return end_of_name != std::string::npos && line.substr(end_of_name + 2, 1) == "Z";
}

// Stricter than process_gone: a zombie keeps its /proc entry, so this holds once the parent has
// collected the process.
bool process_reaped(pid_t pid) {
  return !std::filesystem::exists("/proc/" + std::to_string(pid));
}

TEST(ChildProcess, ReportsHowTheChildEnded) {
  struct Case {
    const char* script;
    std::optional<int> exit_code;
    std::optional<int> signal;
    const char* out;
    const char* err;
  };
  // Either the exit code or the signal is set, not both. The last two cases show that stdin is
  // /dev/null: a child that reads it gets the end at once instead of hanging.
  const Case cases[] = {
      {"exit 0", 0, {}, "", ""},
      {"exit 3", 3, {}, "", ""},
      {"printf out; printf err >&2", 0, {}, "out", "err"},
      {"kill -TERM $$", {}, SIGTERM, "", ""},
      {"wc -c", 0, {}, "0\n", ""},
      {"readlink /proc/$$/fd/0; :", 0, {}, "/dev/null\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const auto result = run(shell(c.script));
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.signal, c.signal);
    EXPECT_EQ(result.stdout_data, c.out);
    EXPECT_EQ(result.stderr_data, c.err);
    EXPECT_EQ(result.timed_out, ChildTimeout::kNone);
  }
}

TEST(ChildProcess, SearchesPathOnlyWhenAsked) {
  struct Case {
    std::string program;
    bool search_path;
    bool starts;
  };
  // Without the search, "sh" is taken as a path and is not found.
  const Case cases[] = {
      {"sh", true, true},
      {"sh", false, false},
      {"/bin/sh", false, true},
      {"/nonexistent/program", false, false},
      {"kivo-no-such-program", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    auto child = ChildProcess::spawn(
        {.program = c.program, .args = {"-c", "exit 0"}, .search_path = c.search_path});
    ASSERT_EQ(child.has_value(), c.starts);
    if (child)
      EXPECT_TRUE(child->wait().succeeded());
    else
      EXPECT_EQ(child.error(), std::errc::no_such_file_or_directory);
  }
}

TEST(ChildProcess, DrainsLargeOutputOnBothStreams) {
  // stderr fills first: reading only stdout until its end would deadlock here.
  const auto result =
      run(shell("head -c 3000000 /dev/zero >&2; head -c 2000000 /dev/zero; echo end >&2"));
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.stdout_data.size(), 2'000'000u);
  // The 3,000,000 zero bytes plus the four of "end\n", which the shell writes after the large
  // stdout block has gone through.
  EXPECT_EQ(result.stderr_data.size(), 3'000'004u);
  EXPECT_TRUE(result.stderr_data.ends_with("end\n"));
}

TEST(ChildProcess, WritesStdoutToAFileWhenAsked) {
  TempFolder dir;
  auto options = shell("echo frame; echo progress >&2");
  options.stdout_file = dir.path() / "out.txt";
  const auto result = run(options);
  EXPECT_TRUE(result.succeeded());
  EXPECT_EQ(files::read_file(dir.path() / "out.txt").value_or(""), "frame\n");
  // Redirected output is not kept in memory as well, while stderr is still captured.
  EXPECT_EQ(result.stdout_data, "");
  EXPECT_EQ(result.stderr_data, "progress\n");
}

TEST(ChildProcess, TotalTimeoutKillsTheWholeGroup) {
  // The sleep inherits the shell's output pipes, so killing the shell alone would leave them open
  // for up to 30 seconds.
  auto options = shell("sleep 30 & echo $!; wait");
  options.total_timeout = 300ms;
  const auto result = run(options);
  EXPECT_EQ(result.timed_out, ChildTimeout::kTotal);
  EXPECT_EQ(result.signal, SIGKILL);
  const pid_t grandchild = std::stoi(result.stdout_data);
  // The orphan is collected by its new parent, at a moment this process does not control, hence
  // the polling.
  EXPECT_TRUE(eventually([&] { return process_gone(grandchild); }));
}

TEST(ChildProcess, TotalTimeoutFiresWhileOutputKeepsFlowing) {
  auto options = shell("while :; do echo tick; done");
  options.total_timeout = 100ms;
  // Far above the total limit, so the reported kind shows which of the two fired.
  options.inactivity_timeout = 5s;
  const auto result = run(options);
  EXPECT_EQ(result.timed_out, ChildTimeout::kTotal);
  EXPECT_TRUE(result.stdout_data.starts_with("tick\n"));
}

TEST(ChildProcess, InactivityTimeoutFiresWhenOutputStops) {
  auto options = shell("echo started; sleep 30");
  options.inactivity_timeout = 200ms;
  const auto result = run(options);
  EXPECT_EQ(result.timed_out, ChildTimeout::kInactivity);
  EXPECT_EQ(result.signal, SIGKILL);
  // Output received before the kill is kept in the result.
  EXPECT_EQ(result.stdout_data, "started\n");
  EXPECT_FALSE(result.succeeded());
}

TEST(ChildProcess, SteadyOutputKeepsTheInactivityTimeoutAway) {
  auto options = shell("for i in 1 2 3 4 5 6; do echo $i >&2; sleep 0.02; done");
  // Each pause is 20 ms, well under this limit, so the child ends by itself.
  options.inactivity_timeout = 500ms;
  const auto result = run(options);
  EXPECT_TRUE(result.succeeded());
  EXPECT_EQ(result.stderr_data, "1\n2\n3\n4\n5\n6\n");
}

// The shell writes its own id and its background child's, then waits for it.
std::pair<pid_t, pid_t> start_shell_with_grandchild(const TempFolder& dir,
                                                    std::optional<ChildProcess>& child,
                                                    bool kill_on_drop) {
  const auto pid_file = dir.path() / "pids";
  // The pids go to a temporary name that is then renamed, so once the file exists its content is
  // complete.
  auto options = shell("sleep 30 & echo $$ $! > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"; wait");
  options.args.push_back("sh");
  options.args.push_back(pid_file.string());
  options.kill_on_drop = kill_on_drop;
  child.emplace(*ChildProcess::spawn(options));
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(pid_file); }));
  std::istringstream pids(files::read_file(pid_file).value_or(""));
  // Zero remains if reading fails. Callers must check for it before signalling, because kill with
  // pid 0 would hit the test's own process group.
  pid_t shell_pid = 0;
  pid_t grandchild = 0;
  pids >> shell_pid >> grandchild;
  return {shell_pid, grandchild};
}

TEST(ChildProcess, KillOnDropKillsTheGroupAndReaps) {
  TempFolder dir;
  std::optional<ChildProcess> child;
  const auto [shell_pid, grandchild] = start_shell_with_grandchild(dir, child, true);
  ASSERT_GT(grandchild, 0);
  child.reset();
  // Checked once without polling: the destructor has to kill and collect the shell before it
  // returns.
  EXPECT_TRUE(process_reaped(shell_pid));
  EXPECT_TRUE(eventually([&] { return process_gone(grandchild); }));
}

TEST(ChildProcess, DroppedChildWithoutKillIsReapedWhenItEnds) {
  TempFolder dir;
  std::optional<ChildProcess> child;
  const auto [shell_pid, grandchild] = start_shell_with_grandchild(dir, child, false);
  ASSERT_GT(grandchild, 0);
  child.reset();
  // Dropping the handle must leave the shell running, still waiting for its sleep.
  EXPECT_FALSE(process_gone(shell_pid));
  ::kill(grandchild, SIGKILL);
  // With the sleep gone the shell ends on its own, and it must be collected although no
  // ChildProcess object is left for it.
  EXPECT_TRUE(eventually([&] { return process_reaped(shell_pid); }));
}

TEST(ChildProcess, WorkingFolderEnvironmentAndQuietStderr) {
  TempFolder dir;
  ::setenv("KIVO_CHILD_KEPT", "kept", 1);
  ::setenv("KIVO_CHILD_REPLACED", "old", 1);
  auto options = shell(
      "pwd; echo \"$KIVO_CHILD_KEPT $KIVO_CHILD_REPLACED $KIVO_CHILD_ADDED\"; "
      "env | grep -c '^KIVO_CHILD_REPLACED='; echo err >&2");
  options.working_dir = dir.path();
  // Variables not named here are inherited. The script counts the entries for the replaced one,
  // since adding the new value beside the old would give the child two.
  options.environment = {{"KIVO_CHILD_REPLACED", "new"}, {"KIVO_CHILD_ADDED", "a;b"}};
  options.discard_stderr = true;
  const auto result = run(options);
  ::unsetenv("KIVO_CHILD_KEPT");
  ::unsetenv("KIVO_CHILD_REPLACED");
  EXPECT_TRUE(result.succeeded());
  EXPECT_EQ(result.stdout_data, dir.path().string() + "\nkept new a;b\n1\n");
  EXPECT_EQ(result.stderr_data, "");

  auto missing = shell("exit 0");
  missing.working_dir = dir.path() / "missing";
  // A missing working folder also makes spawn fail, before the script runs.
  EXPECT_EQ(ChildProcess::spawn(missing).error(), std::errc::no_such_file_or_directory);
}

// A named pipe the child reads from: it blocks there until the test writes a line.
class Gate {
 public:
  explicit Gate(const TempFolder& dir) : path_(dir.path() / "gate") {
    if (::mkfifo(path_.c_str(), 0600) != 0)
      throw std::system_error(errno, std::generic_category(), "mkfifo");
  }
  const std::filesystem::path& path() const { return path_; }
  // Opening a named pipe for writing blocks until a reader has it open, so it does not matter
  // whether the child has reached the gate yet. The temporary stream flushes and closes at the end
  // of the statement.
  void open() const { std::ofstream(path_) << "go\n"; }

 private:
  std::filesystem::path path_;
};

// Stops at the first status other than a line, and records a test failure if that is a timeout or
// an oversized line instead of the end.
std::vector<std::string> lines_until_end(ChildProcess& child) {
  std::vector<std::string> lines;
  for (;;) {
    LineRead read = child.read_line(5s);
    if (read.status != LineRead::Status::kLine) {
      EXPECT_EQ(read.status, LineRead::Status::kEnd);
      return lines;
    }
    lines.push_back(std::move(read.line));
  }
}

TEST(ChildProcess, HandsOutEachLineWhileTheChildRuns) {
  TempFolder dir;
  Gate gate(dir);
  // The script covers a line ending in CR LF, an empty line and a last line without an ending.
  auto options = shell("printf 'one\\r\\n\\n'; read go < \"$1\"; printf 'two\\nlast'");
  options.args.insert(options.args.end(), {"sh", gate.path().string()});
  auto child = ChildProcess::spawn(options);
  ASSERT_TRUE(child);
  // Both arrive while the child is held at the gate, so nothing waited for its end.
  EXPECT_EQ(child->read_line(5s).line, "one");
  // An empty line is still reported as a line, so callers must tell the end by status, not by
  // empty text.
  EXPECT_EQ(child->read_line(5s).status, LineRead::Status::kLine);
  gate.open();
  EXPECT_EQ(lines_until_end(*child), (std::vector<std::string>{"two", "last"}));
  EXPECT_TRUE(child->wait().succeeded());
  // Lines already handed out do not appear again in the result, and wait may be called repeatedly.
  EXPECT_EQ(child->wait().stdout_data, "");
}

// A child writing without line ends never grows the buffer past one line's bound.
TEST(ChildProcess, LinesPastTheBoundAreRefused) {
  const std::string longest = std::to_string(kMaxLineBytes);
  const std::string over = std::to_string(kMaxLineBytes + 1);
  struct Case {
    std::string name;
    std::string script;
    LineRead::Status status;
  };
  // The bound applies to the text without its ending: a line of exactly kMaxLineBytes passes even
  // with CR LF after it. One more byte is refused, whether or not a line end follows.
  const std::vector<Case> cases = {
      {"longest line", "head -c " + longest + " /dev/zero | tr '\\0' x; printf '\\r\\n'",
       LineRead::Status::kLine},
      {"longest last line", "head -c " + longest + " /dev/zero | tr '\\0' x",
       LineRead::Status::kLine},
      {"one byte over", "head -c " + over + " /dev/zero | tr '\\0' x; echo",
       LineRead::Status::kTooLong},
      {"one byte over at the end", "head -c " + over + " /dev/zero | tr '\\0' x",
       LineRead::Status::kTooLong},
      {"never a line end, never an end", "yes | tr -d '\\n'", LineRead::Status::kTooLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto options = shell(c.script);
    // The last script never ends by itself, so dropping the child has to kill it.
    options.kill_on_drop = true;
    auto child = ChildProcess::spawn(options);
    ASSERT_TRUE(child);
    const LineRead read = child->read_line(30s);
    EXPECT_EQ(read.status, c.status);
    if (c.status == LineRead::Status::kLine) {
      EXPECT_EQ(read.line, std::string(kMaxLineBytes, 'x'));
    }
  }
}

TEST(ChildProcess, DrainsStderrWhileWaitingForALine) {
  auto child = ChildProcess::spawn(shell("head -c 3000000 /dev/zero >&2; echo line; echo rest"));
  ASSERT_TRUE(child);
  // The line comes after 3,000,000 bytes of stderr, more than a pipe holds. Unless read_line
  // empties stderr too, the child blocks before printing it.
  EXPECT_EQ(child->read_line(5s).line, "line");
  const auto& result = child->wait();
  EXPECT_TRUE(result.succeeded());
  EXPECT_EQ(result.stdout_data, "rest\n");
  EXPECT_EQ(result.stderr_data.size(), 3'000'000u);
}

TEST(ChildProcess, LineLimitLeavesTheChildRunning) {
  auto options = shell("echo started; sleep 30 & echo $!; wait");
  options.kill_on_drop = true;
  std::optional<ChildProcess> child(*ChildProcess::spawn(options));
  EXPECT_EQ(child->read_line(5s).line, "started");
  const pid_t grandchild = std::stoi(child->read_line(5s).line);
  // Unlike the limits in ChildOptions, running out of time here just returns a status and kills
  // nothing.
  EXPECT_EQ(child->read_line(100ms).status, LineRead::Status::kTimedOut);
  EXPECT_FALSE(process_gone(grandchild));
  child.reset();
  EXPECT_TRUE(eventually([&] { return process_gone(grandchild); }));
}

TEST(ChildProcess, WaitLimitKillsAChildThatClosedItsOutput) {
  // The shell closes both outputs and then sleeps, so the end of output arrives long before the
  // process ends.
  auto child = ChildProcess::spawn(shell("echo bye; exec >&- 2>&-; sleep 30"));
  ASSERT_TRUE(child);
  EXPECT_EQ(lines_until_end(*child), (std::vector<std::string>{"bye"}));
  const auto& result = child->wait_for(100ms);
  EXPECT_EQ(result.timed_out, ChildTimeout::kWaitLimit);
  EXPECT_EQ(result.signal, SIGKILL);

  auto quick = ChildProcess::spawn(shell("exit 4"));
  ASSERT_TRUE(quick);
  // Once the child has ended, a further call gives the same stored result and its limit no longer
  // matters.
  EXPECT_EQ(quick->wait_for(5s).exit_code, 4);
  EXPECT_EQ(quick->wait_for(5s).timed_out, ChildTimeout::kNone);
}

// Descriptors the test runner itself passed down without close-on-exec are not ours to judge.
std::set<std::string> inherited_descriptors() {
  std::set<std::string> fds = {"0", "1", "2"};
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const std::string name = entry.path().filename().string();
    const int fd = std::stoi(name);
    // The listing can name a descriptor that has closed by now; fcntl then returns -1, which the
    // test below leaves out.
    const int flags = ::fcntl(fd, F_GETFD);
    if (fd > 2 && flags >= 0 && !(flags & FD_CLOEXEC))
      fds.insert(name);
  }
  return fds;
}

TEST(ChildProcess, LeaksNoDescriptorIntoTheChild) {
  // Two children are kept running, one writing to a file and one to pipes, while a third lists the
  // descriptors it received.
  TempFolder dir;
  auto busy_options = shell("sleep 30");
  busy_options.kill_on_drop = true;
  busy_options.stdout_file = dir.path() / "busy.txt";
  auto busy = ChildProcess::spawn(busy_options);
  ASSERT_TRUE(busy);
  auto other_options = shell("sleep 30");
  other_options.kill_on_drop = true;
  auto other = ChildProcess::spawn(other_options);
  ASSERT_TRUE(other);

  const auto expected = inherited_descriptors();
  // The trailing colon keeps the shell from replacing itself with ls, whose own handle on the
  // folder would otherwise show up in the list.
  const auto result = run(shell("ls /proc/$$/fd; :"));
  std::set<std::string> seen;
  std::istringstream lines(result.stdout_data);
  for (std::string line; std::getline(lines, line);)
    seen.insert(line);
  EXPECT_EQ(seen, expected);
}

// The signals from 1 to 31 in one line of /proc/<pid>/status, e.g. "SigIgn:\t0000000000001000".
std::uint64_t standard_signals(const std::string& status, std::string_view field) {
  const auto at = status.find(field);
  if (at == std::string::npos)
    return ~0ull;
  // Bit n - 1 stands for signal n: 0x1000 is bit 12, signal 13, which is SIGPIPE. The mask keeps
  // bits 0 to 30.
  return std::stoull(status.substr(at + field.size()), nullptr, 16) & 0x7fffffffull;
}

TEST(ChildProcess, ChildStartsWithDefaultSignalHandling) {
  // Ignored signals and the blocked mask both survive exec, so the child gets them unless spawn
  // resets them. The test sets one of each and restores both before checking.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ::sigaction(SIGPIPE, &ignore, &previous);
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &term, nullptr);
  // cat itself, not a shell: shells block signals of their own around every fork.
  const auto result = run({.program = "/bin/cat", .args = {"/proc/self/status"}});
  ::pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
  ::sigaction(SIGPIPE, &previous, nullptr);
  EXPECT_EQ(standard_signals(result.stdout_data, "SigIgn:"), 0u);
  EXPECT_EQ(standard_signals(result.stdout_data, "SigBlk:"), 0u);
}

// The holder program's children after it ends: killed outright, its shell must go (the signal
// comes from the kernel, though the thread that started the shell ended long before); leaving
// normally, the shell's own child goes too.
TEST(ChildProcess, ChildrenEndWithTheProgram) {
  struct Case {
    const char* mode;
    bool kill_holder;
    bool sleeper_ends;
  };
  const Case cases[] = {{"wait", true, false}, {"exit", false, true}};
  // The holder program is expected in the same folder as the test binary, whatever the current
  // folder is.
  const auto holder =
      std::filesystem::read_symlink("/proc/self/exe").parent_path() / "kivo-test-child-holder";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    auto child = ChildProcess::spawn({.program = holder.string(), .args = {c.mode}});
    ASSERT_TRUE(child);
    const LineRead pids = child->read_line(10s);
    ASSERT_EQ(pids.status, LineRead::Status::kLine);
    pid_t holder_pid = 0;
    pid_t shell = 0;
    pid_t sleeper = 0;
    std::istringstream(pids.line) >> holder_pid >> shell >> sleeper;
    ASSERT_GT(sleeper, 0) << pids.line;
    if (c.kill_holder) {
      // The shell must be alive before the kill, or its later absence would prove nothing.
      EXPECT_FALSE(process_gone(shell));
      ::kill(holder_pid, SIGKILL);
    }
    child->wait();
    EXPECT_TRUE(eventually([&] { return process_gone(shell); }));
    // With the holder killed, the sleeper's end is not checked, so the kill below clears it away.
    if (c.sleeper_ends) {
      EXPECT_TRUE(eventually([&] { return process_gone(sleeper); }));
    }
    ::kill(sleeper, SIGKILL);
  }
}

}  // namespace
}  // namespace kivo::runtime
