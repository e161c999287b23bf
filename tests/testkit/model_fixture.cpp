/*
 * Builds resource folders for the local model and makes the program's expected digests match their
 * contents. hooked_resources() links to the built files but swaps in another worker script, while
 * ModelFixture writes its own archive and script into a temporary folder. Both change the digests
 * through ScopedSettings, so whoever rewrites a file must update its digest in the same step, as
 * the write methods do.
 */
#include "testkit/model_fixture.hpp"

#include "services/replacement/model/digests.hpp"
#include "services/replacement/model/runtime.hpp"
#include "support/files.hpp"
#include "support/hashing.hpp"
#include "support/ids.hpp"
#include "testkit/replacement_drafts.hpp"

namespace kivo::testkit {

namespace fs = std::filesystem;

// Everything is recorded before the shift, so launch.txt holds all arguments. The shift then drops
// the first four, making the fifth the script /bin/sh runs; exec keeps the same process id for it.
const std::string kShellLauncher =
    "#!/bin/sh\n"
    "{ printf '%s\\n' \"$0\" \"$@\"; pwd; printf '%s\\n' \"$OPENCV_FFMPEG_CAPTURE_OPTIONS\" "
    "\"$OMP_NUM_THREADS\"; } > launch.txt\n"
    "shift 4\n"
    "exec /bin/sh \"$@\"\n";

fs::path built_resources() {
  // Resolves the running program's own path through Linux's /proc, so the result does not depend
  // on the working folder.
  return fs::read_symlink("/proc/self/exe").parent_path() / "resources";
}

std::string sha256_hex(std::string_view bytes) {
  const auto digest = hashing::sha256(bytes);
  return hashing::hex_lower(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

fs::path hooked_resources(const fs::path& root, ScopedSettings& settings) {
  const fs::path built = built_resources();
  const fs::path resources = root / "resources";
  fs::create_directories(resources / "video-replacement");
  // The model folder is left out because it must be a real directory here: linking it whole would
  // leave no place for a different worker.py.
  for (const auto& entry : fs::directory_iterator(built))
    if (entry.path().filename() != "video-replacement")
      fs::create_symlink(entry.path(), resources / entry.path().filename());
  for (const char* name : {"runtime.zip", "runtime.json"})
    fs::create_symlink(built / "video-replacement" / name, resources / "video-replacement" / name);
  const fs::path worker = KIVO_HOOKED_WORKER;
  fs::create_symlink(worker, resources / "video-replacement" / "worker.py");
  // Only the worker differs from the build, so its digest is computed afresh and the shipped
  // runtime digests stay valid.
  settings->replacement.model_digests = replacement::ModelDigests{
      sha256_hex(*files::read_file(worker)), replacement::shipped_digests().runtime};
  return resources;
}

ModelFixture::ModelFixture()
    : root_(fs::temp_directory_path() / ("kivo-model-" + new_simple_id())) {
  fs::create_directories(model_dir());
  // write_worker() dereferences these digests, so they must exist before it is called.
  settings_->replacement.model_digests.emplace();
  write_worker("");
}

ModelFixture::~ModelFixture() {
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void ModelFixture::write_runtime(const std::vector<ZipEntry>& entries) {
  // A new revision for each archive also moves runtime_dir(), so an earlier unpacked runtime is
  // not at the new path.
  revision_ = new_simple_id() + new_simple_id();
  write_file(model_dir() / "runtime.zip", zip_archive(entries));
  auto& digests = settings_->replacement.model_digests->runtime;
  // Digests of an earlier archive must not linger. Names ending in a slash are folders and get
  // none.
  digests.clear();
  for (const ZipEntry& entry : entries)
    if (!entry.name.ends_with('/'))
      digests[entry.name] = sha256_hex(entry.content);
  write_file(model_dir() / "runtime.json",
             dump_json(json{{"revision", revision_},
                            {"target", std::string(replacement::kRuntimeTarget)}}));
}

void ModelFixture::write_shell_runtime() {
  // The mode is octal for a regular file with permissions 755, so the interpreter can be executed.
  write_runtime({{"python/bin/python3.12", kShellLauncher, 0100755}});
}

void ModelFixture::write_worker(std::string_view script) {
  write_file(model_dir() / "worker.py", std::string(script));
  settings_->replacement.model_digests->worker = sha256_hex(script);
}

}  // namespace kivo::testkit
