// Unpacks a model runtime archive as the program does, so a test can have several processes do
// it at once.
//   kivo-test-unpack-runtime ARCHIVE TARGET GATE
// Prints "ready", waits for a shared lock on the file GATE (the test holds it until every
// process is ready), unpacks, and prints "unpacked", "by-another", "already" or the error.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>

#include "services/replacement/model/runtime_install.hpp"

int main(int argc, char** argv) {
  using kivo::replacement::InstallOutcome;
  if (argc != 4) {
    std::fprintf(stderr, "usage: kivo-test-unpack-runtime ARCHIVE TARGET GATE\n");
    return 2;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  const int gate = ::open(argv[3], O_RDONLY | O_CLOEXEC);
  if (gate < 0 || ::flock(gate, LOCK_SH) != 0)
    return 2;
  const auto outcome = kivo::replacement::install_runtime(argv[1], argv[2]);
  if (!outcome) {
    std::printf("%s\n", outcome.error().c_str());
    return 1;
  }
  const char* words[] = {"already", "unpacked", "by-another"};
  std::printf("%s\n", words[static_cast<int>(*outcome)]);
  return 0;
}
