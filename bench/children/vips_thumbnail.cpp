// The reference of the image benchmark: libvips' own thumbnail path, and nothing else, on one
// file in a fresh process:
//   kivo-bench-vips-thumbnail FILE REPEATS
// A 768 px thumbnail written as JPEG of quality 85 without metadata. Prints what image_child does.
#include <vips/vips8>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "proc_status.hpp"

int main(int argc, char** argv) {
  if (argc != 3 || VIPS_INIT(argv[0]) != 0)
    return 2;
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream file;
  file << in.rdbuf();
  const std::string bytes = file.str();
  const int repeats = std::max(1, std::atoi(argv[2]));
  const long before_kb = kivo::bench::proc_status_kb("VmRSS:");
  std::vector<double> seconds;
  for (int i = 0; i < repeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    VipsBlob* blob = vips_blob_new(nullptr, bytes.data(), bytes.size());
    const vips::VImage thumbnail =
        vips::VImage::thumbnail_buffer(blob, 768, vips::VImage::option()->set("height", 768));
    VipsBlob* jpeg =
        thumbnail.jpegsave_buffer(vips::VImage::option()->set("Q", 85)->set("strip", true));
    vips_area_unref(VIPS_AREA(jpeg));
    vips_area_unref(VIPS_AREA(blob));
    seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::ranges::sort(seconds);
  std::printf("%.6f %ld %ld\n", seconds[seconds.size() / 2], kivo::bench::proc_status_kb("VmHWM:"),
              before_kb);
}
