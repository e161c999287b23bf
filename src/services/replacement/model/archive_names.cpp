/*
 * Reads a zip archive's central directory straight from its bytes to list the entry names. The
 * search runs backwards from the end of the file: the end record gives the directory's place, or
 * sends the reader on through the zip64 locator to a larger record. The directory is then read
 * whole and walked entry by entry. Each length taken from the file is checked against the bytes at
 * hand before it is used, and the first mismatch ends the work with an error text.
 */
#include "services/replacement/model/archive_names.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "runtime/unique_fd.hpp"

namespace kivo::replacement {
namespace {

// Signatures as little-endian numbers: the bytes 50 4b 05 06 ("PK", 5, 6) read as 0x06054b50.
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kEntrySignature = 0x02014b50;
// The sizes cover only the fixed part of a record; names, extra fields and comments follow it.
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kEntrySize = 46;
constexpr std::size_t kMaxCommentSize = 0xffff;

// Little-endian fields of a record.
std::uint64_t field(const std::string& bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  // Starts at the highest byte: 50 4b with width 2 gives 0x4b first, then 0x4b50. The cast keeps
  // bytes from 0x80 up from turning negative. The caller must make sure that at + width lies
  // within the bytes.
  for (std::size_t i = width; i-- > 0;)
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::optional<std::string> read_at(int fd, std::uint64_t offset, std::size_t size) {
  std::string bytes(size, '\0');
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got =
        ::pread(fd, bytes.data() + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR)
      continue;
    // Zero means the file ended before size bytes were read; a partial record is never returned.
    if (got <= 0)
      return std::nullopt;
    done += static_cast<std::size_t>(got);
  }
  return bytes;
}

struct Directory {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t entries = 0;
};

// The end record is the last one whose comment reaches exactly to the end of the file.
std::optional<std::size_t> find_end_record(const std::string& tail) {
  // Needs at least kEndSize bytes, which find_directory ensures. The decrement in the condition
  // makes tail.size() - 22 the first position tried and 0 the last.
  for (std::size_t at = tail.size() - kEndSize + 1; at-- > 0;) {
    // The signature may also occur inside a comment, so the comment length at offset 20 must fit
    // too: with a 5-byte comment the record starts 27 bytes before the end.
    if (field(tail, at, 4) == kEndSignature &&
        at + kEndSize + field(tail, at + 20, 2) == tail.size())
      return at;
  }
  return std::nullopt;
}

std::expected<Directory, std::string> find_directory(int fd, std::uint64_t file_size) {
  if (file_size < kEndSize)
    return std::unexpected("too short for a zip archive");
  // The comment's length field has two bytes, so the record starts at most 22 + 65535 = 65557
  // bytes before the end, and no more has to be read.
  const std::size_t tail_size =
      static_cast<std::size_t>(std::min<std::uint64_t>(file_size, kEndSize + kMaxCommentSize));
  const std::uint64_t tail_start = file_size - tail_size;
  const auto tail = read_at(fd, tail_start, tail_size);
  if (!tail)
    return std::unexpected("cannot read the archive's end");
  const auto end = find_end_record(*tail);
  if (!end)
    return std::unexpected("no end of central directory record");
  Directory directory{field(*tail, *end + 16, 4), field(*tail, *end + 12, 4),
                      field(*tail, *end + 10, 2)};
  // A field filled with ones says that the value did not fit and stands in the zip64 record. One
  // such field is enough to take all three from there.
  const bool zip64 =
      directory.offset == 0xffffffff || directory.size == 0xffffffff || directory.entries == 0xffff;
  if (!zip64)
    return directory;
  // The locator sits directly before the end record; its 8 bytes at offset 8 give the zip64
  // record's place in the file.
  const std::uint64_t end_at = tail_start + *end;
  const auto locator = end_at >= kZip64LocatorSize
                           ? read_at(fd, end_at - kZip64LocatorSize, kZip64LocatorSize)
                           : std::nullopt;
  if (!locator || field(*locator, 0, 4) != kZip64LocatorSignature)
    return std::unexpected("no zip64 end record locator");
  const auto record = read_at(fd, field(*locator, 8, 8), kZip64EndSize);
  if (!record || field(*record, 0, 4) != kZip64EndSignature)
    return std::unexpected("no zip64 end record");
  return Directory{field(*record, 48, 8), field(*record, 40, 8), field(*record, 32, 8)};
}

}  // namespace

std::expected<std::vector<std::string>, std::string> raw_entry_names(
    const std::filesystem::path& archive) {
  const runtime::UniqueFd fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0)
    return std::unexpected(std::string(std::strerror(errno)));
  const auto directory = find_directory(fd.get(), static_cast<std::uint64_t>(info.st_size));
  if (!directory)
    return std::unexpected(directory.error());
  // Subtracting avoids a sum that could wrap around with 64-bit values. In a file of 1000 bytes,
  // offset 900 leaves 100, so a size of 200 is refused. This also bounds the buffer allocated next
  // by the file's size.
  if (directory->offset > static_cast<std::uint64_t>(info.st_size) ||
      directory->size > static_cast<std::uint64_t>(info.st_size) - directory->offset)
    return std::unexpected("central directory outside the archive");
  const auto bytes =
      read_at(fd.get(), directory->offset, static_cast<std::size_t>(directory->size));
  if (!bytes)
    return std::unexpected("cannot read the central directory");

  std::vector<std::string> names;
  std::size_t at = 0;
  // The count comes from the file, but each round consumes at least 46 bytes, so an inflated count
  // ends in the error below.
  for (std::uint64_t i = 0; i < directory->entries; ++i) {
    if (at + kEntrySize > bytes->size() || field(*bytes, at, 4) != kEntrySignature)
      return std::unexpected("damaged central directory");
    const std::size_t name_size = field(*bytes, at + 28, 2);
    // Lengths of the extra field and the comment, which follow the name and are skipped: a name of
    // 8 and a rest of 4 put the next entry 46 + 8 + 4 = 58 bytes on.
    const std::size_t rest = field(*bytes, at + 30, 2) + field(*bytes, at + 32, 2);
    if (at + kEntrySize + name_size + rest > bytes->size())
      return std::unexpected("damaged central directory");
    names.push_back(bytes->substr(at + kEntrySize, name_size));
    at += kEntrySize + name_size + rest;
  }
  return names;
}

}  // namespace kivo::replacement
