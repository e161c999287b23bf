/*
 * Writes a zip archive into a string without compression or name checks. Each entry adds a local
 * header and its content to one buffer and a matching record to a second, which is appended after
 * the first and closed by the end record.
 */
#include "testkit/zip_writer.hpp"

#include <array>

namespace kivo::testkit {
namespace {

// Table-driven CRC-32 as zip requires, working from the lowest bit up. Empty input gives 0, since
// the start value and the final inversion cancel out.
std::uint32_t crc32(const std::string& bytes) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> out{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k)
        c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
      out[i] = c;
    }
    return out;
  }();
  std::uint32_t c = 0xffffffffu;
  for (const char byte : bytes)
    c = table[(c ^ static_cast<unsigned char>(byte)) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

// Appends the value least significant byte first, so 20 in 2 bytes becomes 14 00 in hex. Higher
// bytes are dropped, so a 2-byte name length holds at most 65535.
void put(std::string& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i)
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

}  // namespace

std::string zip_archive(const std::vector<ZipEntry>& entries) {
  std::string body;
  std::string directory;
  for (const ZipEntry& entry : entries) {
    const std::uint32_t crc = crc32(entry.content);
    // Must be read before the local header is appended, because the directory record points at the
    // header's first byte.
    const std::size_t offset = body.size();
    put(body, 0x04034b50, 4);
    put(body, 20, 2);  // version needed
    put(body, 0, 2);   // flags
    put(body, 0, 2);   // stored
    put(body, 0, 4);   // time and date
    put(body, crc, 4);
    put(body, entry.content.size(), 4);
    put(body, entry.content.size(), 4);
    put(body, entry.name.size(), 2);
    put(body, 0, 2);
    body += entry.name;
    body += entry.content;

    put(directory, 0x02014b50, 4);
    // The high byte 3 marks the entry as made on Unix, which tells readers to look for a Unix mode
    // in the external attributes.
    put(directory, 3 << 8 | 20, 2);  // made by Unix
    put(directory, 20, 2);
    put(directory, 0, 2);
    put(directory, 0, 2);
    put(directory, 0, 4);
    put(directory, crc, 4);
    put(directory, entry.content.size(), 4);
    put(directory, entry.content.size(), 4);
    put(directory, entry.name.size(), 2);
    put(directory, 0, 2);  // extra
    put(directory, 0, 2);  // comment
    put(directory, 0, 2);  // disk
    put(directory, 0, 2);  // internal attributes
    // The mode sits in the upper 16 bits: 0100644 is 0x81a4 and is stored as 0x81a40000.
    put(directory, static_cast<std::uint64_t>(entry.mode) << 16, 4);
    put(directory, offset, 4);
    directory += entry.name;
  }
  std::string archive = body + directory;
  put(archive, 0x06054b50, 4);
  put(archive, 0, 2);
  put(archive, 0, 2);
  put(archive, entries.size(), 2);
  put(archive, entries.size(), 2);
  put(archive, directory.size(), 4);
  // The directory follows the entries directly, so the body's size is also the directory's offset.
  put(archive, body.size(), 4);
  put(archive, 0, 2);
  return archive;
}

}  // namespace kivo::testkit
