#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "testkit/scoped_settings.hpp"
#include "testkit/zip_writer.hpp"

namespace kivo::testkit {

// The resource folder the build made beside the test programs, with the real local model.
std::filesystem::path built_resources();

// A resource folder at ROOT like the build's, whose worker.py is a link to the real worker with
// its test hooks (tests/worker/hooked_worker.py); the settings take its digest for as long as
// they are in force.
std::filesystem::path hooked_resources(const std::filesystem::path& root, ScopedSettings& settings);

std::string sha256_hex(std::string_view bytes);

// An interpreter for the runtime archive that records how it was started into "launch.txt" in
// its working folder (its path, its arguments one a line, the folder, then the two variables the
// worker gets) and runs the worker script with /bin/sh instead of Python.
extern const std::string kShellLauncher;

// A model resource folder and a cache folder of a test's own, removed at the end. While it lives
// the program expects the digests of what it wrote; it starts with an empty worker.py.
class ModelFixture {
 public:
  ModelFixture();
  ~ModelFixture();
  ModelFixture(const ModelFixture&) = delete;
  ModelFixture& operator=(const ModelFixture&) = delete;

  // runtime.zip of the entries and runtime.json naming a new revision.
  void write_runtime(const std::vector<ZipEntry>& entries);
  // runtime.zip whose interpreter is kShellLauncher.
  void write_shell_runtime();
  void write_worker(std::string_view script);

  std::filesystem::path resources() const { return root_ / "resources"; }
  std::filesystem::path model_dir() const { return resources() / "video-replacement"; }
  std::filesystem::path cache() const { return root_ / "cache"; }
  std::filesystem::path runtime_dir() const { return cache() / "video-replacement" / revision_; }
  const std::filesystem::path& root() const { return root_; }
  const std::string& revision() const { return revision_; }

 private:
  ScopedSettings settings_;
  std::filesystem::path root_;
  std::string revision_;
};

}  // namespace kivo::testkit
