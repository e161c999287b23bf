/*
 * Unpacks the runtime archive into a temporary folder beside the target and moves it into place
 * once it is complete. install_runtime first sweeps leftovers of dead unpackings, then makes and
 * locks its own folder, fills it through unpack, writes the marker last and hands it to place. The
 * folder locks keep processes sharing the cache from sweeping each other's work, and
 * TemporaryFolder cleans up on each way out.
 */
#include "services/replacement/model/runtime_install.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "runtime/unique_fd.hpp"
#include "services/replacement/model/archive_names.hpp"
#include "support/files.hpp"

namespace kivo::replacement {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInvalidPackage = "invalid model package";

std::string errno_text(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

constexpr std::string_view kTemporaryPrefix = "runtime-";

// An exclusive lock on the folder itself, held while the descriptor lives: another process
// sweeping the cache sees the folder is in use. None when someone else holds it.
std::optional<runtime::UniqueFd> lock_folder(const fs::path& folder) {
  runtime::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // LOCK_NB makes a held lock fail at once instead of waiting. The lock belongs to the open
  // descriptor, so the kernel drops it when a process dies, which is how its folder becomes
  // recognisable as abandoned.
  if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
    return std::nullopt;
  return fd;
}

// Removes the temporary folder unless it was moved into place; locked while it lives.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(fs::path path) : path_(std::move(path)), lock_(lock_folder(path_)) {}
  // A sweep may have taken the new folder for an abandoned one before it was locked.
  bool usable() const {
    struct stat status {};
    // A folder deleted while its descriptor is open can still be queried, but has no links left.
    return lock_ && ::fstat(lock_->get(), &status) == 0 && status.st_nlink > 0;
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    // After a plain rename nothing is left at this path; after an exchange it holds the incomplete
    // folder that was swapped out, which is removed here. The lock is a member, so it is released
    // after this body has run.
    if (!path_.empty())
      fs::remove_all(path_, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  // Must stay declared before lock_, whose initialiser reads it.
  fs::path path_;
  std::optional<runtime::UniqueFd> lock_;
};

// The temporary folders of unpackings that died half way; one that is locked is another
// process's, still at work.
void remove_abandoned_unpackings(const fs::path& parent) {
  std::error_code ec;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename();
    std::error_code ignored;
    // The six extra characters are those mkdtemp fills in, so a name must be 14 long to match;
    // revision folders are passed over.
    if (name.size() != kTemporaryPrefix.size() + 6 || !name.starts_with(kTemporaryPrefix) ||
        !it->is_directory(ignored) || it->is_symlink(ignored))
      continue;
    // The lock is held until the removal is done, so no other process can lock the folder in
    // between.
    if (const auto held = lock_folder(it->path()))
      fs::remove_all(it->path(), ignored);
  }
}

struct ZipCloser {
  // Discarding closes the archive without writing anything back.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// The entry name as a path inside the folder: "." and empty components dropped, ".." undoing the
// component before it. None for a NUL, an absolute name or a ".." with nothing left to undo.
std::optional<fs::path> inside_path(std::string_view name) {
  if (name.find('\0') != std::string_view::npos || name.starts_with('/'))
    return std::nullopt;
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The bound includes the size itself so that the last component is handled. "a/./b/../c" becomes
  // "a/c", "lib/" becomes "lib", and "../x" gives none.
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    const std::string_view part = name.substr(start, end - start);
    if (part == "..") {
      if (parts.empty())
        return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  fs::path path;
  for (const std::string_view part : parts)
    path /= part;
  return path;
}

std::expected<void, std::string> copy_entry(zip_t* archive, zip_uint64_t index,
                                            const fs::path& file) {
  const std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(archive, index, 0));
  if (!entry)
    return std::unexpected(std::string(zip_strerror(archive)));
  // O_NOFOLLOW refuses a link as the last component, and O_TRUNC lets a later entry of the same
  // name replace an earlier one.
  const runtime::UniqueFd out(
      ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!out)
    return std::unexpected(errno_text(file.string()));
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    const zip_int64_t got = zip_fread(entry.get(), buffer.data(), buffer.size());
    if (got < 0)
      return std::unexpected(std::string(zip_file_strerror(entry.get())));
    if (got == 0)
      return {};
    // write may take fewer bytes than offered, so the rest is offered again; a call interrupted by
    // a signal is simply repeated.
    for (zip_int64_t written = 0; written < got;) {
      const ssize_t n =
          ::write(out.get(), buffer.data() + written, static_cast<std::size_t>(got - written));
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0)
        return std::unexpected(errno_text(file.string()));
      written += n;
    }
  }
}

bool has_execute_bit(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0)
    return false;
  // For entries made on Unix the upper 16 bits hold the file mode: 0755 has execute bits set, 0644
  // has none. Other systems' attributes mean something else and count as not executable.
  return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & 0111) != 0;
}

std::expected<void, std::string> unpack_entry(zip_t* archive, zip_uint64_t index,
                                              const std::string& raw_name, const fs::path& root) {
  const auto relative = inside_path(raw_name);
  if (!relative)
    return std::unexpected(std::string(kInvalidPackage));
  const fs::path path = root / *relative;
  std::error_code ec;
  if (raw_name.ends_with('/')) {
    fs::create_directories(path, ec);
    return ec ? std::unexpected(ec.message()) : std::expected<void, std::string>();
  }
  // A file name such as "a/.." reduces to nothing and would name the root folder itself.
  if (relative->empty())
    return std::unexpected(std::string(kInvalidPackage));
  // Archives need not list a folder before its files, so the parents are made here.
  fs::create_directories(path.parent_path(), ec);
  if (ec)
    return std::unexpected(ec.message());
  if (auto copied = copy_entry(archive, index, path); !copied)
    return copied;
  if (has_execute_bit(archive, index) && ::chmod(path.c_str(), 0755) != 0)
    return std::unexpected(errno_text(path.string()));
  return {};
}

std::expected<void, std::string> unpack(const fs::path& archive, const fs::path& into) {
  // libzip would show a NUL in a name as a space, so the names are checked on the raw directory,
  // and libzip's view must be the same directory.
  const auto raw_names = raw_entry_names(archive);
  if (!raw_names)
    return std::unexpected(raw_names.error());
  int error = 0;
  const std::unique_ptr<zip_t, ZipCloser> zip(
      zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!zip) {
    zip_error_t reason;
    zip_error_init_with_code(&reason, error);
    // The text is copied into a string before zip_error_fini releases what the pointer may refer
    // to.
    std::string text = zip_error_strerror(&reason);
    zip_error_fini(&reason);
    return std::unexpected(text);
  }
  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  if (count < 0 || static_cast<std::size_t>(count) != raw_names->size())
    return std::unexpected(std::string(kInvalidPackage));
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    const std::string& raw_name = (*raw_names)[i];
    const char* shown = zip_get_name(zip.get(), i, ZIP_FL_ENC_RAW);
    // Lengths are compared because a NUL shown as a space keeps the length equal; the raw name
    // then goes to unpack_entry, where inside_path refuses it.
    if (shown == nullptr || std::strlen(shown) != raw_name.size())
      return std::unexpected(std::string(kInvalidPackage));
    if (auto done = unpack_entry(zip.get(), i, raw_name, into); !done)
      return done;
  }
  return {};
}

// Moves the unpacked folder into place. An incomplete folder in the way is swapped out in one
// step, so the target never goes missing for a process already using it.
std::expected<InstallOutcome, std::string> place(const fs::path& unpacked, const fs::path& target) {
  // rename succeeds when the target is missing or an empty folder, and fails when it is a folder
  // with content.
  if (::rename(unpacked.c_str(), target.c_str()) == 0)
    return InstallOutcome::kUnpacked;
  // Taken at once, since the calls that follow may change errno.
  const std::string failure = errno_text("rename");
  if (is_installed_runtime(target))
    return InstallOutcome::kUnpackedByAnother;
  std::error_code ignored;
  // With nothing in the way the rename failed for another reason, and an exchange, which needs
  // both paths to exist, could not help.
  if (!fs::exists(fs::symlink_status(target, ignored)))
    return std::unexpected(failure);
  if (::renameat2(AT_FDCWD, unpacked.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0)
    return std::unexpected(errno_text("exchange"));
  return InstallOutcome::kUnpacked;
}

}  // namespace

bool is_installed_runtime(const fs::path& runtime_dir) {
  return files::is_existing_file(runtime_dir / kInterpreter) &&
         files::is_existing_file(runtime_dir / kInstalledMarker);
}

std::expected<InstallOutcome, std::string> install_runtime(const fs::path& archive,
                                                           const fs::path& target) {
  if (is_installed_runtime(target))
    return InstallOutcome::kAlreadyInstalled;
  const fs::path parent = target.parent_path();
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec)
    return std::unexpected(ec.message());
  remove_abandoned_unpackings(parent);
  std::optional<TemporaryFolder> made;
  // Each new attempt destroys the previous TemporaryFolder first, which removes whatever is left
  // of it. The loop runs at least once, so made holds a value afterwards.
  for (int attempt = 0; attempt < 3 && !(made && made->usable()); ++attempt) {
    std::string pattern = (parent / (std::string(kTemporaryPrefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
      return std::unexpected(errno_text("mkdtemp"));
    made.emplace(fs::path(pattern));
  }
  if (!made->usable())
    return std::unexpected(std::string("temporary folder removed by another process"));
  const TemporaryFolder& temporary = *made;

  if (auto unpacked = unpack(archive, temporary.path()); !unpacked)
    return std::unexpected(unpacked.error());
  if (!files::is_existing_file(temporary.path() / kInterpreter))
    return std::unexpected("python missing from model package");
  // Written after all entries are unpacked and the interpreter is found, because
  // is_installed_runtime takes the marker as proof of a finished unpacking.
  if (auto marked = files::write_file(temporary.path() / kInstalledMarker, ""); !marked)
    return std::unexpected(marked.error().message());
  // The temporary folder sits in the target's parent, which keeps the rename within one directory.
  return place(temporary.path(), target);
}

}  // namespace kivo::replacement
