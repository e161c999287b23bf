// One image path of ours run on one file in a fresh process, for the image memory benchmark:
//   kivo-bench-image-child PATH FILE REPEATS
// PATH is 768 (shot and video references), 1280 (video product references), 1536 (uploaded
// reference sources) or full (a whole decode with the default limits). Prints the median seconds
// per run, the peak resident set and the resident set just before the first run, in kB.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "proc_status.hpp"
#include "services/characters/sources.hpp"
#include "services/generation/reference_encoding.hpp"
#include "support/base64.hpp"
#include "support/error.hpp"
#include "support/image_codec.hpp"

namespace {

using namespace kivo;

// The work of one path; its result is dropped, a refusal counts as done.
void run_path(const std::string& path, const std::string& bytes) {
  if (path == "768") {
    generation::compressed_reference_data_url("picture.jpg", bytes);
  } else if (path == "1280") {
    // The product reference budget of the video segments.
    generation::reencoded_data_url(bytes, 1280, {.max_working_bytes = 224 << 20});
  } else if (path == "1536") {
    try {
      characters::normalize_reference_source("data:image/jpeg;base64," + base64::encode(bytes),
                                             "参考图");
    } catch (const AppError&) {
    }
  } else {
    image_codec::decode(bytes);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4)
    return 2;
  const std::string path = argv[1];
  std::ifstream in(argv[2], std::ios::binary);
  std::stringstream file;
  file << in.rdbuf();
  const std::string bytes = file.str();
  const int repeats = std::max(1, std::atoi(argv[3]));
  image_codec::ensure_initialised();
  const long before_kb = bench::proc_status_kb("VmRSS:");
  std::vector<double> seconds;
  for (int i = 0; i < repeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run_path(path, bytes);
    seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::ranges::sort(seconds);
  std::printf("%.6f %ld %ld\n", seconds[seconds.size() / 2], bench::proc_status_kb("VmHWM:"),
              before_kb);
}
