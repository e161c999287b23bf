/*
 * Recognises a folder that an update may replace, and replaces it by moving names within its
 * parent folder. The steps of an update are make_staging_folder, accepts on the unpacked tree,
 * then swap_in; remove_leftovers clears up afterwards. What lasts between runs is on disk: the
 * installation, a hidden previous copy and hidden staging folders. Swapping and clearing both go
 * through restore_previous first, because the previous copy may be deleted only once an
 * installation holds its own name.
 */
#include "platform/updater/installation.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/unique_fd.hpp"
#include "support/files.hpp"
#include "support/json.hpp"

namespace kivo::platform::updater {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStagingSuffix = ".update-";
constexpr std::string_view kPreviousSuffix = ".previous";

bool is_plain_file(const fs::path& path) {
  std::error_code ec;
  // Links are not followed, so a link to a regular file does not count; an error gives false too.
  return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

bool marker_names_platform(const fs::path& tree, std::string_view platform) {
  const fs::path marker = tree / Installation::kMarkerName;
  if (!is_plain_file(marker))
    return false;
  const auto text = files::read_file(marker);
  const auto record = text ? parse_json(*text) : std::nullopt;
  if (!record || !record->is_object())
    return false;
  const auto found = record->find("platform");
  return found != record->end() && found->is_string() && found->get<std::string>() == platform;
}

bool user_can_write(const fs::path& folder) {
  // Making, renaming or removing entries takes both write and search permission; AT_EACCESS asks
  // for the effective user rather than the real one.
  return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

std::string failure(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

// root_ is declared before program_, so the parent path is taken before the program path is moved
// from.
Installation::Installation(fs::path program, std::string platform)
    : root_(program.parent_path()), program_(std::move(program)), platform_(std::move(platform)) {}

std::optional<Installation> Installation::of_program(const fs::path& program,
                                                     std::string_view platform) {
  if (platform.empty() || !program.is_absolute() || !is_plain_file(program))
    return std::nullopt;
  const fs::path root = program.parent_path();
  if (root == root.root_path() || !marker_names_platform(root, platform))
    return std::nullopt;
  // The parent must be writable as well, since staging folders and the previous copy are its
  // entries and a swap renames there.
  if (!user_can_write(root) || !user_can_write(root.parent_path()))
    return std::nullopt;
  return Installation(program, std::string(platform));
}

std::string Installation::hidden_name(std::string_view suffix) const {
  // For a root named "app" the suffixes give ".app.update-" and ".app.previous".
  return "." + root_.filename().string() + std::string(suffix);
}

fs::path Installation::previous_copy() const {
  return root_.parent_path() / hidden_name(kPreviousSuffix);
}

bool Installation::accepts(const fs::path& tree) const {
  const fs::path program = tree / program_.filename();
  return marker_names_platform(tree, platform_) && is_plain_file(program) &&
         ::access(program.c_str(), X_OK) == 0;
}

std::expected<fs::path, std::string> Installation::make_staging_folder() const {
  std::string pattern = (root_.parent_path() / (hidden_name(kStagingSuffix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr)
    return std::unexpected(failure("无法在安装目录旁创建更新目录"));
  return fs::path(pattern);
}

Installation::NameMoves Installation::NameMoves::of_system() {
  const auto result = [](int status) { return status == 0 ? 0 : errno; };
  return {.exchange =
              [result](const fs::path& from, const fs::path& to) {
                return result(
                    ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE));
              },
          .rename = [result](
                        const fs::path& from,
                        const fs::path& to) { return result(::rename(from.c_str(), to.c_str())); }};
}

bool Installation::restore_previous(const NameMoves& moves) const {
  std::error_code ec;
  // Only a missing name lets the previous copy move in. Anything found there is left alone, and
  // the answer is whether it is a fitting installation.
  if (fs::symlink_status(root_, ec).type() != fs::file_type::not_found)
    return accepts(root_);
  return accepts(previous_copy()) && moves.rename(previous_copy(), root_) == 0;
}

std::expected<void, std::string> Installation::swap_in(const fs::path& tree,
                                                       const NameMoves& moves) const {
  // What was unpacked reaches the disk before it takes the installation's name.
  runtime::UniqueFd unpacked(::open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!unpacked || ::syncfs(unpacked.get()) != 0)
    return std::unexpected(failure("无法写入更新"));
  // The previous copy may be the only installation left by a swap cut short.
  if (!restore_previous(moves))
    return std::unexpected("无法恢复上次未完成的更新，旧版本保留在 " + previous_copy().string());
  std::error_code ec;
  // A rename cannot replace a folder that has entries, so the name must be free before the old
  // tree moves to it.
  fs::remove_all(previous_copy(), ec);
  if (ec)
    return std::unexpected("无法移除旧的备份: " + ec.message());
  const int exchanged = moves.exchange(tree, root_);
  if (exchanged == 0) {
    // The new tree is in place; should the old one not move, it goes with the staging folder.
    (void)moves.rename(tree, previous_copy());
    return {};
  }
  const auto reason = [](int error) {
    return std::string("无法替换安装: ") + std::strerror(error);
  };
  // These two errors stand for an exchange that is not supported; any other ends the swap with
  // both names as they were.
  if (exchanged != EINVAL && exchanged != ENOSYS)
    return std::unexpected(reason(exchanged));
  // A file system without the exchange: two renames, undone when the second fails.
  if (const int error = moves.rename(root_, previous_copy()); error != 0)
    return std::unexpected(reason(error));
  // Between the two renames nothing holds the installation's name; a run cut short here leaves the
  // state that restore_previous repairs.
  const int placed = moves.rename(tree, root_);
  if (placed == 0)
    return {};
  if (moves.rename(previous_copy(), root_) != 0) {
    return std::unexpected(reason(placed) + "，旧版本保留在 " + previous_copy().string() +
                           "，下次更新或启动时恢复");
  }
  return std::unexpected(reason(placed));
}

void Installation::remove_leftovers() const {
  // With no installation in place the previous copy may be the last one, so nothing is removed.
  if (!restore_previous(NameMoves::of_system()))
    return;
  std::error_code ec;
  fs::remove_all(previous_copy(), ec);
  const std::string staging = hidden_name(kStagingSuffix);
  for (fs::directory_iterator it(root_.parent_path(), ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->path().filename().string().starts_with(staging)) {
      // A separate error code, so that one folder that cannot be removed does not end the loop.
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    }
  }
}

}  // namespace kivo::platform::updater
