// Starts a shell that starts a sleeper, from a thread that ends at once, so a test can end this
// program and see whether its children end with it.
//   kivo-test-child-holder wait|exit
// Prints "HOLDER SHELL SLEEPER" (process ids). With "wait" it then blocks until killed; with
// "exit" it leaves the way the program does.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "runtime/child_process.hpp"
#include "runtime/launch.hpp"

int main(int argc, char** argv) {
  using namespace kivo::runtime;
  if (argc != 2) {
    std::fprintf(stderr, "usage: kivo-test-child-holder wait|exit\n");
    return 2;
  }
  std::optional<ChildProcess> child;
  std::thread([&child] {
    auto started =
        ChildProcess::spawn({.program = "/bin/sh", .args = {"-c", "sleep 600 & echo $$ $!; wait"}});
    if (started)
      child.emplace(std::move(*started));
  }).join();
  if (!child)
    return 1;
  const LineRead pids = child->read_line(std::chrono::seconds(10));
  if (pids.status != LineRead::Status::kLine)
    return 1;
  std::printf("%d %s\n", static_cast<int>(::getpid()), pids.line.c_str());
  std::fflush(stdout);
  if (std::string(argv[1]) == "exit") {
    end_child_groups();
    std::_Exit(0);
  }
  ::pause();
  return 0;
}
