#include "testkit/model_fixture.hpp"

#include "services/replacement/model/runtime.hpp"
#include "support/ids.hpp"
#include "testkit/replacement_drafts.hpp"

namespace kivo::testkit {

namespace fs = std::filesystem;

const std::string kShellLauncher =
    "#!/bin/sh\n"
    "{ printf '%s\\n' \"$0\" \"$@\"; pwd; printf '%s\\n' \"$OPENCV_FFMPEG_CAPTURE_OPTIONS\" "
    "\"$OMP_NUM_THREADS\"; } > launch.txt\n"
    "shift 4\n"
    "exec /bin/sh \"$@\"\n";

fs::path built_resources() {
  return fs::read_symlink("/proc/self/exe").parent_path() / "resources";
}

ModelFixture::ModelFixture()
    : root_(fs::temp_directory_path() / ("kivo-model-" + new_simple_id())) {
  fs::create_directories(model_dir());
}

ModelFixture::~ModelFixture() {
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void ModelFixture::write_runtime(const std::vector<ZipEntry>& entries) {
  revision_ = new_simple_id() + new_simple_id();
  write_file(model_dir() / "runtime.zip", zip_archive(entries));
  write_file(model_dir() / "runtime.json",
             dump_json(json{{"revision", revision_},
                            {"target", std::string(replacement::kRuntimeTarget)}}));
}

void ModelFixture::write_shell_runtime() {
  write_runtime({{"python/bin/python3.12", kShellLauncher, 0100755}});
}

void ModelFixture::write_worker(std::string_view script) {
  write_file(model_dir() / "worker.py", std::string(script));
}

}  // namespace kivo::testkit
