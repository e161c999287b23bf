// Saves a source into a folder as every export does, so that a test can end this program in the
// middle of the copy: the source is a pipe the test holds open after writing part of it.
//   kivo-test-save-holder EXPORT_DIR SOURCE FOLDER
// Prints its process id first.
#include <unistd.h>

#include <cstdio>

#include "services/export/save.hpp"
#include "testkit/fake_platform.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: kivo-test-save-holder EXPORT_DIR SOURCE FOLDER\n");
    return 2;
  }
  std::printf("%d\n", static_cast<int>(::getpid()));
  std::fflush(stdout);
  kivo::testkit::FakePlatform platform;
  platform.picked_folder = argv[3];
  try {
    kivo::exports::save_export_to_folder(platform, argv[1], "导出成片", argv[2], "成片.mp4");
  } catch (const kivo::AppError& e) {
    std::fprintf(stderr, "%s\n", e.message().c_str());
    return 1;
  }
  return 0;
}
