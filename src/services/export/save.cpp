/*
 * Copies one finished export into a folder the user picks, in such a way that a half-written file
 * does not appear under the final name. save_export_to_folder checks the name, opens the source,
 * asks for the folder and about a clash, then hands a Copy to a blocking task. There
 * copy_into_folder fills a hidden temporary file, syncs it and renames it. Failed steps inside the
 * task come back as FileError values, which the caller turns into AppError.
 */
#include "services/export/save.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <expected>
#include <fstream>
#include <string>
#include <utility>

#include "runtime/platform.hpp"
#include "runtime/spawn.hpp"
#include "runtime/unique_fd.hpp"
#include "services/export/save_notes.hpp"
#include "support/text.hpp"

namespace kivo::exports {
namespace {

namespace fs = std::filesystem;

// Compared exactly, so a name ending in "PNG" is refused.
constexpr std::array<std::string_view, 7> kAcceptedExtensions = {"png", "jpg", "jpeg", "webp",
                                                                 "svg", "mp4", "zip"};
// Counts bytes, not characters, over stem, number and extension. The dot comes on top, so with the
// accepted extensions a name has at most 240 bytes.
constexpr std::size_t kMaxNameBytes = 239;
// The button texts double as answers: ask_replace compares what the dialog returns with them.
constexpr std::string_view kKeepBoth = "保留两份";
constexpr std::string_view kReplace = "替换";
constexpr std::string_view kCancel = "取消";

// Has to be called straight after the failed call, before anything else can change errno.
std::error_code last_error() {
  return {errno, std::system_category()};
}

// Expects upper case, which export_stem provides: "COM1" matches, "com1" would not. "COM0" and
// "COM10" are not reserved.
bool is_reserved_device(std::string_view name) {
  static constexpr std::string_view kReserved[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  if (std::ranges::find(kReserved, name) != std::end(kReserved))
    return true;
  if (!name.starts_with("COM") && !name.starts_with("LPT"))
    return false;
  const std::string_view rest = name.substr(3);
  if (rest.size() == 1 && rest[0] >= '1' && rest[0] <= '9')
    return true;
  // The superscript digits take more than one byte in UTF-8, so they are compared as strings.
  return rest == "¹" || rest == "²" || rest == "³";
}

// The hidden file the copy goes into; removed unless it was moved into place.
class TempFile {
 public:
  static std::expected<TempFile, FileError> create(const fs::path& folder) {
    // mkostemp picks the free name and creates the file 0600 in one step.
    std::string path = (folder / (std::string(kSaveTempPrefix) + "XXXXXX")).string();
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0)
      return std::unexpected(FileError::of(last_error()));
    return TempFile(fs::path(std::move(path)), runtime::UniqueFd(fd));
  }
  // Empties the other path, so that the moved-from object's destructor does not unlink the file
  // this one now owns.
  TempFile(TempFile&& other) noexcept
      : path_(std::exchange(other.path_, {})), fd_(std::move(other.fd_)), placed_(other.placed_) {}
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile() {
    if (!path_.empty() && !placed_)
      ::unlink(path_.c_str());
  }

  int fd() const { return fd_.get(); }
  const fs::path& path() const { return path_; }
  void placed() { placed_ = true; }

 private:
  TempFile(fs::path path, runtime::UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  fs::path path_;
  runtime::UniqueFd fd_;
  bool placed_ = false;
};

// Reads from the descriptor's current position to the end of the file. The closing fsync makes
// sure the data has been handed to the disk before the caller gives the file its final name.
std::expected<void, FileError> copy_all(int from, int to) {
  char buffer[256 * 1024];
  for (;;) {
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return std::unexpected(FileError::of(last_error()));
    if (n == 0)
      break;
    // write may take less than it is given: if it accepts 600 of 1000 bytes, the next turn sends
    // the other 400 from offset 600.
    for (ssize_t written = 0; written < n;) {
      const ssize_t w = ::write(to, buffer + written, static_cast<std::size_t>(n - written));
      if (w < 0 && errno == EINTR)
        continue;
      if (w < 0)
        return std::unexpected(FileError::of(last_error()));
      written += w;
    }
  }
  if (::fsync(to) != 0)
    return std::unexpected(FileError::of(last_error()));
  return {};
}

// The mode a file created by the user's other programs gets: 0666 less the umask. Read from the
// kernel's record, since umask() itself cannot be asked without changing it for every thread.
mode_t usual_file_mode() {
  // Stands when the record cannot be read or has no such line, and gives mode 0644.
  mode_t mask = 022;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Umask:")) {
      // The number is octal and follows the six characters of "Umask:"; strtoul skips the blank
      // between. A mask of 0027 gives mode 0640.
      mask = static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
      break;
    }
  }
  return 0666 & ~mask;
}

FileError already_exists(std::string text) {
  return {std::make_error_code(std::errc::file_exists), std::move(text)};
}

// What the blocking task needs. The source descriptor is borrowed: the caller owns it and keeps it
// open until the task has ended.
struct Copy {
  fs::path notes_dir;
  fs::path folder;
  std::string stem;
  std::string extension;
  int source;
  bool replace;
};

// The final name of the copy in the folder.
std::expected<std::string, FileError> copy_into_folder(const Copy& copy) {
  // Declared first, so it goes after the temporary file it names.
  std::optional<SaveNote> note;
  // Created in the target folder itself, because a rename cannot move a file from one file system
  // to another.
  auto temp = TempFile::create(copy.folder);
  if (!temp)
    return std::unexpected(temp.error());
  note.emplace(copy.notes_dir, temp->path());
  if (auto copied = copy_all(copy.source, temp->fd()); !copied)
    return std::unexpected(copied.error());
  // Private while it is being written; a file of the user's folder once it is whole.
  if (::fchmod(temp->fd(), usual_file_mode()) != 0)
    return std::unexpected(FileError::of(last_error()));

  if (copy.replace) {
    const std::string name = numbered_filename(copy.stem, copy.extension, 1);
    std::error_code ec;
    // Looks at the entry itself and does not follow links, so even a dangling link counts as a
    // taken name. The check is made again here because the folder may have changed since the user
    // was asked.
    const auto status = fs::symlink_status(copy.folder / name, ec);
    if (ec && status.type() != fs::file_type::not_found)
      return std::unexpected(FileError::of(ec));
    if (status.type() != fs::file_type::not_found && status.type() != fs::file_type::regular)
      return std::unexpected(already_exists("保存位置已有同名文件夹或链接"));
    // Swaps the new file for the old one in one step, so the name refers to either the old content
    // or the whole new one.
    if (::rename(temp->path().c_str(), (copy.folder / name).c_str()) != 0)
      return std::unexpected(FileError::of(last_error()));
    temp->placed();
    return name;
  }

  // Counted in 64 bits, since a 32-bit n would wrap to 0 after UINT32_MAX and the loop would not
  // end.
  for (std::uint64_t n = 1; n <= UINT32_MAX; ++n) {
    const std::string name = numbered_filename(copy.stem, copy.extension, std::uint32_t(n));
    std::error_code ec;
    const auto status = fs::symlink_status(copy.folder / name, ec);
    if (status.type() != fs::file_type::not_found) {
      // A status that could not be read ends the save; a name that is merely taken leads on to the
      // next number.
      if (ec)
        return std::unexpected(FileError::of(ec));
      continue;
    }
    // Refuses a name that appeared since the check, so two saves never overwrite each other.
    if (::renameat2(AT_FDCWD, temp->path().c_str(), AT_FDCWD, (copy.folder / name).c_str(),
                    RENAME_NOREPLACE) == 0) {
      temp->placed();
      return name;
    }
    // EEXIST means that the name was taken in the meantime, so the next number is tried.
    if (errno != EEXIST)
      return std::unexpected(FileError::of(last_error()));
  }
  return std::unexpected(already_exists("找不到可用的文件名"));
}

// Asks how to treat a file of the first-choice name: replace it, or none when cancelled.
std::optional<bool> ask_replace(runtime::Platform& platform, const std::string& name) {
  const auto answer = platform.message_dialog(
      "文件名已存在",
      "所选文件夹已存在「" + name + "」。保留两份会自动为新文件编号，替换会覆盖原文件。",
      {std::string(kKeepBoth), std::string(kReplace), std::string(kCancel)});
  if (answer == kReplace)
    return true;
  if (answer == kKeepBoth)
    return false;
  // Any answer but those two, not just the cancel button's, counts as cancelling.
  return std::nullopt;
}

}  // namespace

// Works in three passes: unsafe characters become "_", spaces and dots at both ends are dropped,
// and a reserved device name gets a leading "_". So "a/b. " becomes "a_b", and "con.txt" becomes
// "_con.txt".
std::string export_stem(std::string_view stem) {
  std::string replaced;
  for (std::size_t i = 0; i < stem.size();) {
    const char32_t c = text::next_scalar(stem, i);
    const bool control = c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    const bool separator = std::u32string_view(U"/\\:*?\"<>|").find(c) != std::u32string_view::npos;
    text::append_utf8(replaced, control || separator ? U'_' : c);
  }
  const auto first = replaced.find_first_not_of(" .");
  if (first == std::string::npos)
    return "未命名";
  const std::string kept = replaced.substr(first, replaced.find_last_not_of(" .") - first + 1);

  // Only the part before the first dot is tested, without its trailing spaces, so "nul .tar"
  // counts as "NUL".
  std::string device(text::trim_end(std::string_view(kept).substr(0, kept.find('.'))));
  std::ranges::transform(device, device.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  });
  return is_reserved_device(device) ? "_" + kept : kept;
}

std::string numbered_filename(std::string_view stem, std::string_view extension, std::uint32_t n) {
  const std::string suffix = n == 1 ? "" : " (" + std::to_string(n) + ")";
  const std::size_t reserved = extension.size() + suffix.size();
  // With "png" and n = 2, the extension takes 3 bytes and " (2)" takes 4, which leaves 239 - 7 =
  // 232 for the stem.
  const std::size_t limit = reserved >= kMaxNameBytes ? 0 : kMaxNameBytes - reserved;
  std::size_t cut = 0;
  for (std::size_t i = 0; i < stem.size();) {
    text::next_scalar(stem, i);
    // cut only moves on to the end of a character that fits whole, so a multi-byte character is
    // dropped rather than split.
    if (i > limit)
      break;
    cut = i;
  }
  std::string_view kept = stem.substr(0, cut);
  // Cutting can bring a space or a dot to the end again, even in a stem that export_stem has
  // trimmed.
  while (!kept.empty() && (kept.back() == '.' || kept.back() == ' '))
    kept.remove_suffix(1);
  return std::string(kept) + suffix + "." + std::string(extension);
}

AppError export_write_error(const FileError& error, bool replace) {
  const bool denied = error.code == std::errc::permission_denied ||
                      error.code == std::errc::operation_not_permitted;
  if (denied && replace)
    return AppError::error(
        "无法替换文件。请关闭正在使用该文件的程序，或选择「保留两份」重新导出。");
  if (denied)
    return AppError::error("无法写入所选文件夹，请选择有写入权限的文件夹。");
  return AppError::error("写入导出文件失败：" + error.text);
}

std::optional<std::string> save_export_to_folder(runtime::Platform& platform,
                                                 const std::filesystem::path& export_dir,
                                                 std::string_view label,
                                                 const std::filesystem::path& source,
                                                 std::string_view suggested_name) {
  const auto dot = suggested_name.rfind('.');
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : suggested_name.substr(dot + 1);
  if (dot == std::string_view::npos ||
      std::ranges::find(kAcceptedExtensions, extension) == kAcceptedExtensions.end())
    throw AppError::error("无效的导出文件名");
  const std::string stem = export_stem(suggested_name.substr(0, dot));

  // Opened before the dialog: what is copied is the file as it was when the user asked.
  runtime::UniqueFd source_fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!source_fd)
    throw AppError::error("读取导出文件失败：" + last_error().message());

  const auto picked = platform.pick_folder(std::string(label) + " · 选择保存文件夹");
  if (!picked)
    return std::nullopt;

  std::error_code ec;
  // Resolves links so that the target can be compared with the source's canonical path below. The
  // answer at the end still uses the folder as it was picked.
  const fs::path folder = fs::canonical(*picked, ec);
  if (ec)
    throw AppError::error("无法访问保存位置：" + ec.message());

  const std::string first_choice = numbered_filename(stem, extension, 1);
  const fs::path target = folder / first_choice;
  bool replace = false;
  const auto status = fs::symlink_status(target, ec);
  if (ec && status.type() != fs::file_type::not_found)
    throw AppError::error("无法检查保存位置：" + ec.message());
  // Only a regular file brings up the question. A folder or link of that name leaves replace
  // false, and the copy gets a number.
  if (status.type() == fs::file_type::regular) {
    std::error_code source_ec;
    // If the user picks the folder the source itself lies in, nothing is asked and the copy is
    // numbered, so the source is not replaced by its own copy.
    const bool onto_itself = fs::canonical(source, source_ec) == target && !source_ec;
    if (!onto_itself) {
      const auto choice = ask_replace(platform, first_choice);
      if (!choice)
        return std::nullopt;
      replace = *choice;
    }
  }

  const Copy copy{export_dir, folder, stem, std::string(extension), source_fd.get(), replace};
  std::expected<std::string, FileError> copied;
  try {
    // get() waits for the task, which keeps the captured copy and the source descriptor alive for
    // as long as they are used, and rethrows here what the task threw.
    copied = runtime::spawn_blocking([&copy] { return copy_into_folder(copy); }).get();
  } catch (const std::exception& e) {
    throw AppError::error(std::string("导出任务中断：") + e.what());
  }
  if (!copied)
    throw export_write_error(copied.error(), replace);
  return text::replace_invalid_utf8((*picked / *copied).native());
}

}  // namespace kivo::exports
