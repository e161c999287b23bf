// The comic strip export on stored panels, once, in a fresh process:
//   kivo-bench-strip-child STORAGE_DIR OUT MODE KEY...
// Prints "seconds peak_kb before_kb" as the other measured programs do.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "proc_status.hpp"
#include "services/export/strip.hpp"
#include "support/image_codec.hpp"

int main(int argc, char** argv) {
  if (argc < 5)
    return 2;
  kivo::image_codec::ensure_initialised();
  std::vector<kivo::exports::Panel> panels;
  for (int i = 4; i < argc; ++i) {
    const std::string key = argv[i];
    panels.push_back({key, key.substr(key.rfind('.') + 1), static_cast<std::uint32_t>(i - 4)});
  }
  const long before_kb = kivo::bench::proc_status_kb("VmRSS:");
  const auto start = std::chrono::steady_clock::now();
  kivo::exports::write_comic_strip(panels, argv[3], argv[1], argv[2]);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.6f %ld %ld\n", seconds, kivo::bench::proc_status_kb("VmHWM:"), before_kb);
}
