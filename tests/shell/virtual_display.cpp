#include "virtual_display.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace kivo::testkit {
namespace {

pid_t server = 0;

void stop_server() {
  if (server > 0) {
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
  }
}

// Xvfb writes the number of the display it took to the descriptor it is given, once it listens.
bool start_server() {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0)
    return false;
  const pid_t child = ::fork();
  if (child < 0)
    return false;
  if (child == 0) {
    // A test program that crashes takes its display with it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::close(pipe_ends[0]);
    const std::string fd = std::to_string(pipe_ends[1]);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten",
             "tcp", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe_ends[1]);
  server = child;
  std::atexit(stop_server);
  std::string number;
  char c = 0;
  while (::read(pipe_ends[0], &c, 1) == 1 && c != '\n')
    number += c;
  ::close(pipe_ends[0]);
  if (number.empty())
    return false;
  ::setenv("DISPLAY", (":" + number).c_str(), 1);
  return true;
}

}  // namespace

bool have_display() {
  static const bool have = [] {
    const char* display = std::getenv("DISPLAY");
    return (display && *display) || start_server();
  }();
  return have;
}

}  // namespace kivo::testkit
