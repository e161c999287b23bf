/*
 * Runs a program with posix_spawn and collects its exit code and standard output. run_child gives
 * the run its own output file, starts the program through start_child, waits for it, then reads
 * the file back and removes it. A caller of start_child alone has to wait for the process itself.
 */
#include "child_run.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include "support/files.hpp"

namespace kivo::bench {

std::optional<pid_t> start_child(std::vector<std::string> args, const std::filesystem::path& output,
                                 const std::vector<std::string>& extra_env) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e)
    env_strings.emplace_back(*e);
  env_strings.insert(env_strings.end(), extra_env.begin(), extra_env.end());
  // Pointers are taken only after the last insertion, since a growing env_strings would move its
  // strings and leave them dangling.
  std::vector<char*> envp;
  for (auto& e : env_strings)
    envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  const bool started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
  posix_spawn_file_actions_destroy(&actions);
  return started ? std::optional(pid) : std::nullopt;
}

ChildRun run_child(std::vector<std::string> args, const std::filesystem::path& scratch,
                   const std::vector<std::string>& extra_env) {
  static std::atomic<int> runs{0};
  // The process id and the counter keep parallel runs apart: the first run of process 812 writes
  // out-812-0.txt.
  const std::filesystem::path out =
      scratch / ("out-" + std::to_string(::getpid()) + "-" + std::to_string(runs++) + ".txt");
  ChildRun run;
  if (const auto pid = start_child(std::move(args), out, extra_env)) {
    int status = 0;
    ::waitpid(*pid, &status, 0);
    // A child ended by a signal reports -1, the same as one that never started.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  run.output = files::read_file(out).value_or("");
  std::error_code ignored;
  std::filesystem::remove(out, ignored);
  return run;
}

}  // namespace kivo::bench
