// The reference of the strip benchmark: libvips joining the panel files top to bottom with
// 12 white pixels between them and saving the PNG as it goes, once, in a fresh process:
//   kivo-bench-vips-strip OUT FILE...
// Prints "seconds peak_kb before_kb" as the other measured programs do.
#include <vips/vips8>

#include <chrono>
#include <cstdio>
#include <vector>

#include "proc_status.hpp"

int main(int argc, char** argv) {
  if (argc < 3 || VIPS_INIT(argv[0]) != 0)
    return 2;
  const long before_kb = kivo::bench::proc_status_kb("VmRSS:");
  const auto start = std::chrono::steady_clock::now();
  std::vector<vips::VImage> panels;
  for (int i = 2; i < argc; ++i)
    panels.push_back(vips::VImage::new_from_file(
        argv[i], vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)));
  const vips::VImage strip = vips::VImage::arrayjoin(
      panels, vips::VImage::option()->set("across", 1)->set("shim", 12)->set("background", 255));
  strip.pngsave(argv[1]);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.6f %ld %ld\n", seconds, kivo::bench::proc_status_kb("VmHWM:"), before_kb);
}
