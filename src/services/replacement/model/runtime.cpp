/*
 * Turns the shipped model package into a runtime folder and worker script whose digests match the
 * recorded ones. runtime() reads the manifest, checks the worker, discards the marker of an
 * installed runtime that differs, installs if needed, and checks the result again before returning
 * it. INSTALL is held throughout, so callers in this process go through these steps one at a time.
 */
#include "services/replacement/model/runtime.hpp"

#include <algorithm>
#include <exception>

#include "runtime/spawn.hpp"
#include "services/replacement/draft/json.hpp"
#include "services/replacement/files/locks.hpp"
#include "services/replacement/model/digests.hpp"
#include "services/replacement/model/runtime_install.hpp"
#include "support/error.hpp"
#include "support/files.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace kivo::replacement {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kRevisionLength = 64;

// The revision becomes a folder name below the cache, and hexadecimal digits alone cannot form a
// separator or "..", so it stays a single path component.
bool is_revision(std::string_view text) {
  return text.size() == kRevisionLength && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

AppError invalid_package() {
  return AppError::error("本地模型包无效，请重新安装应用");
}

}  // namespace

std::optional<RuntimeManifest> read_manifest(std::string_view text) {
  try {
    const json document = parse_document(text);
    const ObjectReader reader(document, "runtime.json");
    RuntimeManifest manifest{reader.text("revision"), reader.text("target")};
    if (!is_revision(manifest.revision) || manifest.target != kRuntimeTarget)
      return std::nullopt;
    return manifest;
  } catch (const UnreadableRecord&) {
    return std::nullopt;
  }
}

fs::path runtime_resource_dir(const runtime::Platform& platform) {
  const fs::path resources = platform.resource_dir();
  if (resources.empty() ||
      !files::is_existing_file(resources / "video-replacement" / "runtime.json"))
    throw AppError::error("本地模型缺失，请重新安装应用");
  return resources / "video-replacement";
}

RuntimeFiles runtime(const runtime::Platform& platform) {
  const auto installing = INSTALL().acquire();
  const fs::path model = runtime_resource_dir(platform);
  const auto body = files::read_file(model / "runtime.json");
  // An unreadable file and a manifest that does not parse both end as an empty optional, and so in
  // the same error below.
  const auto manifest = body ? read_manifest(*body) : std::nullopt;
  const fs::path cache = platform.app_cache_dir();
  if (!manifest || cache.empty())
    throw invalid_package();
  const fs::path runtime_dir = cache / "video-replacement" / manifest->revision;
  const ModelDigests& expected = expected_digests();
  const fs::path worker = model / "worker.py";
  if (!file_matches(worker, expected.worker)) {
    log::core().error("视频换人本地模型脚本与安装时不符: {}", worker.string());
    throw invalid_package();
  }
  // Without its marker the folder counts as incomplete, and unpacking swaps a fresh one in.
  if (is_installed_runtime(runtime_dir) && !runtime_matches(runtime_dir, expected.runtime)) {
    log::core().warn("视频换人本地模型运行环境与安装包不符，重新解包: {}", runtime_dir.string());
    std::error_code ignored;
    // A failed removal may be ignored: install_runtime would then report the folder as already
    // installed, and the digest check after it would refuse the runtime.
    fs::remove(runtime_dir / kInstalledMarker, ignored);
  }

  std::expected<InstallOutcome, std::string> installed;
  try {
    // The unpacking runs as a blocking task, but get() waits for it, so INSTALL is still held
    // until it ends. An exception from the task arrives here, apart from the failures
    // install_runtime returns as text.
    installed = runtime::spawn_blocking([archive = model / "runtime.zip", runtime_dir] {
                  return install_runtime(archive, runtime_dir);
                }).get();
  } catch (const std::exception& e) {
    log::core().error("安装视频换人本地模型中断: {}", e.what());
    throw invalid_package();
  }
  if (!installed) {
    log::core().error("安装视频换人本地模型失败: {}", installed.error());
    throw AppError::error("无法解包本地模型，请检查剩余磁盘空间后重试");
  }
  // Checked whatever the outcome was, since the folder may have been there already or been put in
  // place by another process.
  if (!runtime_matches(runtime_dir, expected.runtime)) {
    log::core().error("视频换人本地模型安装包与构建时不符: {}", (model / "runtime.zip").string());
    throw invalid_package();
  }
  return {runtime_dir, worker};
}

}  // namespace kivo::replacement
