/*
 * Unpacks a gzip-compressed tar into an existing folder, entry by entry, and stops with a message
 * at the first error. unpack_tar_gz owns the reader and the byte budget, unpack_entry checks an
 * entry's path and type, open_folder walks to its parent folder and write_file copies its data.
 * Each name is opened relative to the handle of its parent without following links, which ties the
 * writes to the opened root. Entries unpacked before an error stay in the folder.
 */
#include "platform/updater/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "runtime/unique_fd.hpp"
#include "support/files.hpp"

namespace kivo::platform::updater {
namespace {

using runtime::UniqueFd;

constexpr mode_t kFolderMode = 0755;
constexpr mode_t kProgramMode = 0755;
constexpr mode_t kDataMode = 0644;
constexpr std::size_t kCopyBufferBytes = 64 * 1024;

struct ArchiveFree {
  void operator()(archive* reader) const { archive_read_free(reader); }
};

// Empty parts are kept, so "a//b" gives "a", "" and "b", which lets entry_names reject the doubled
// slash. The parts are views into `path` and live no longer than its text.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto slash = path.find('/');
    parts.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos)
      return parts;
    path.remove_prefix(slash + 1);
  }
}

// The entry's path as names below the folder (empty for the folder itself, as "./" in archives
// made with `tar -C dir .`); none for a path that is absolute or not plain.
std::optional<std::vector<std::string_view>> entry_names(std::string_view path) {
  if (path.empty() || path.starts_with('/'))
    return std::nullopt;
  // "./bin/tool" becomes "bin", "tool" and "./" becomes the empty list, while "a/../b" and "a/./b"
  // are turned down by the loop below.
  while (path.starts_with("./"))
    path.remove_prefix(2);
  while (path.ends_with('/'))
    path.remove_suffix(1);
  if (path.empty() || path == ".")
    return std::vector<std::string_view>{};
  auto names = split_path(path);
  for (const auto name : names) {
    if (name.empty() || name == "." || name == "..")
      return std::nullopt;
  }
  return names;
}

bool link_target_stays_inside(std::string_view target) {
  if (target.empty() || target.starts_with('/'))
    return false;
  // Any ".." is refused, even in "lib/../x", which would stay inside; the text is judged without
  // resolving it.
  for (const auto name : split_path(target)) {
    if (name == "..")
      return false;
  }
  return true;
}

std::string reader_error(archive* reader) {
  const char* text = archive_error_string(reader);
  return text ? text : "未知错误";
}

// Reads errno, so it has to be called before anything else can change it after the failed call.
std::string system_error(std::string_view what, std::string_view path) {
  return std::string(what) + " " + std::string(path) + ": " + std::strerror(errno);
}

// The folder at `names` below `root`, made where missing; never through a link.
std::expected<UniqueFd, std::string> open_folder(int root, std::span<const std::string_view> names,
                                                 std::string_view path) {
  // Works on a duplicate, so the caller's root stays open while `folder` moves down. With no names
  // the duplicate itself is the result.
  UniqueFd folder(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  for (const auto name : names) {
    const std::string part(name);
    // EEXIST is accepted because earlier entries often made the same folder; such a folder keeps
    // its mode. A new one starts private and gets its final mode by fchmod, which the umask does
    // not reduce.
    const bool made = ::mkdirat(folder.get(), part.c_str(), 0700) == 0;
    if (!made && errno != EEXIST)
      return std::unexpected(system_error("无法创建目录", path));
    // If an earlier entry put a link or a file at this name, the open fails here. An archive with
    // a link "a" followed by "a/b" therefore stops instead of writing through the link.
    UniqueFd next(
        ::openat(folder.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next)
      return std::unexpected("更新包的路径经过链接或文件: " + std::string(path));
    if (made && ::fchmod(next.get(), kFolderMode) != 0)
      return std::unexpected(system_error("无法设置目录权限", path));
    folder = std::move(next);
  }
  return folder;
}

// Bytes still allowed to be written; a file past them stops its copy.
struct Budget {
  std::uint64_t bytes_left;

  bool take(std::uint64_t bytes) {
    // Comparing before subtracting keeps the unsigned count from wrapping: with 10 bytes left,
    // take(11) fails and leaves 10.
    if (bytes > bytes_left)
      return false;
    bytes_left -= bytes;
    return true;
  }
};

std::string too_large(std::string_view path) {
  return "更新包解开后过大: " + std::string(path);
}

std::expected<void, std::string> write_file(archive* reader, int folder, const std::string& name,
                                            mode_t mode, std::string_view path, Budget& budget) {
  // O_EXCL makes an existing name an error, so a second entry cannot replace the first. The file
  // stays private to its owner until its content is complete.
  UniqueFd file(
      ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) {
    if (errno == EEXIST)
      return std::unexpected("更新包含重复的条目: " + std::string(path));
    return std::unexpected(system_error("无法创建文件", path));
  }
  std::array<char, kCopyBufferBytes> buffer;
  for (;;) {
    const la_ssize_t read = archive_read_data(reader, buffer.data(), buffer.size());
    if (read < 0)
      return std::unexpected("更新包已损坏: " + reader_error(reader));
    if (read == 0)
      break;
    // Bytes are charged as they arrive, before they are written, so the limit does not rest on the
    // size in the header. Gaps of a sparse entry are read as zeros and count too.
    if (!budget.take(static_cast<std::uint64_t>(read)))
      return std::unexpected(too_large(path));
    if (auto written =
            files::write_all(file.get(), {buffer.data(), static_cast<std::size_t>(read)});
        !written) {
      return std::unexpected("无法写入文件 " + std::string(path) + ": " +
                             written.error().message());
    }
  }
  // A write the disk refuses later shows when the unpacked tree is synced before the swap.
  if (::fchmod(file.get(), mode) != 0)
    return std::unexpected(system_error("无法设置文件权限", path));
  return {};
}

std::expected<void, std::string> unpack_entry(archive* reader, archive_entry* entry, int root,
                                              Budget& budget) {
  const char* raw_path = archive_entry_pathname(entry);
  const std::string_view path = raw_path ? raw_path : "";
  const auto names = entry_names(path);
  if (!names)
    return std::unexpected("更新包的路径越出安装目录: " + std::string(path));
  // Tested before the type, because no file type value stands for a hard link.
  if (archive_entry_hardlink(entry) != nullptr)
    return std::unexpected("更新包含硬链接: " + std::string(path));
  const auto type = archive_entry_filetype(entry);
  if (type == AE_IFDIR) {
    auto folder = open_folder(root, *names, path);
    if (!folder)
      return std::unexpected(folder.error());
    return {};
  }
  // An empty list means the root itself, which can only be a folder. Past this point there is at
  // least one name, as back() and size() - 1 need.
  if (names->empty())
    return std::unexpected("更新包的条目不是目录: " + std::string(path));
  // "bin/tool" splits into the parent "bin" and the name "tool"; a bare "tool" has no parents and
  // lands in the root.
  const std::span<const std::string_view> parents(names->data(), names->size() - 1);
  const std::string name(names->back());
  if (type == AE_IFREG) {
    // Checked before anything is written, so a huge or sparse entry leaves no file behind.
    const la_int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
    if (size < 0 || static_cast<std::uint64_t>(size) > budget.bytes_left)
      return std::unexpected(too_large(path));
    auto folder = open_folder(root, parents, path);
    if (!folder)
      return std::unexpected(folder.error());
    // Of the archive's mode only the question whether anyone may execute survives: 0750 becomes
    // 0755 and 0640 becomes 0644.
    const bool executable = (archive_entry_perm(entry) & 0111) != 0;
    return write_file(reader, folder->get(), name, executable ? kProgramMode : kDataMode, path,
                      budget);
  }
  if (type == AE_IFLNK) {
    const char* target = archive_entry_symlink(entry);
    if (!target || !link_target_stays_inside(target))
      return std::unexpected("更新包的链接指向安装目录之外: " + std::string(path));
    auto folder = open_folder(root, parents, path);
    if (!folder)
      return std::unexpected(folder.error());
    // symlinkat does not replace an existing name, so a duplicate is reported here as it is for
    // files. The target need not exist yet.
    if (::symlinkat(target, folder->get(), name.c_str()) != 0) {
      if (errno == EEXIST)
        return std::unexpected("更新包含重复的条目: " + std::string(path));
      return std::unexpected(system_error("无法创建链接", path));
    }
    return {};
  }
  return std::unexpected("更新包含不支持的条目类型: " + std::string(path));
}

}  // namespace

std::expected<void, std::string> unpack_tar_gz(const std::filesystem::path& archive_file,
                                               const std::filesystem::path& folder,
                                               const UnpackLimits& limits) {
  UniqueFd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root)
    return std::unexpected(system_error("无法打开目录", folder.native()));
  std::unique_ptr<archive, ArchiveFree> reader(archive_read_new());
  if (!reader)
    return std::unexpected(std::string("无法读取更新包"));
  // Only gzip and tar are enabled, so the library does not try its other formats on the input.
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_filename(reader.get(), archive_file.c_str(), kCopyBufferBytes) !=
      ARCHIVE_OK) {
    return std::unexpected("无法读取更新包: " + reader_error(reader.get()));
  }
  Budget budget{limits.total_bytes};
  for (std::uint64_t entries = 0;; ++entries) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF)
      break;
    // Warnings count as failures too, since anything but ARCHIVE_OK ends the unpacking.
    if (status != ARCHIVE_OK)
      return std::unexpected("更新包已损坏: " + reader_error(reader.get()));
    // The end of the archive is tested first, so exactly the permitted number passes: with a limit
    // of 3, the fourth header is the one refused.
    if (entries == limits.entries)
      return std::unexpected("更新包的条目过多，超过 " + std::to_string(limits.entries) + " 个");
    if (auto unpacked = unpack_entry(reader.get(), entry, root.get(), budget); !unpacked)
      return unpacked;
  }
  // Set last, so a failed unpacking leaves the root's mode as it was. A "./" entry does not change
  // it either, as open_folder sets modes only on folders it makes.
  if (::fchmod(root.get(), kFolderMode) != 0)
    return std::unexpected(system_error("无法设置目录权限", folder.native()));
  return {};
}

}  // namespace kivo::platform::updater
