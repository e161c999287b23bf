#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/platform.hpp"

// Finding the local model's shipped files and its unpacked runtime.
namespace kivo::replacement {

#if defined(__x86_64__) && defined(__linux__)
// The platform the runtime archive was packed for; a manifest naming another is refused.
inline constexpr std::string_view kRuntimeTarget = "x86_64-unknown-linux-gnu";
#else
#error "the local model's runtime is packed for x86_64 Linux only"
#endif

// runtime.json: the revision names the unpacked folder, spelled as the manifest spells it.
struct RuntimeManifest {
  std::string revision;  // 64 hexadecimal digits, either case
  std::string target;
};

// The manifest's text as a manifest of this platform; none when it does not read so.
std::optional<RuntimeManifest> read_manifest(std::string_view text);

struct RuntimeFiles {
  std::filesystem::path runtime_dir;  // the unpacked revision
  std::filesystem::path worker;       // worker.py in the model resource folder
};

// "video-replacement" in the resource folder, which must hold runtime.json.
std::filesystem::path runtime_resource_dir(const runtime::Platform& platform);

// The installed runtime, unpacked first when this revision is not installed yet. Holds INSTALL
// while it works.
RuntimeFiles runtime(const runtime::Platform& platform);

}  // namespace kivo::replacement
