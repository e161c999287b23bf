#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kivo::testkit {

struct ZipEntry {
  std::string name;  // byte for byte, NUL and "/.." included; a trailing "/" makes a folder
  std::string content;
  std::uint32_t mode = 0100644;  // Unix mode recorded in the entry
};

// A zip archive of stored entries, written by hand so that any name can go in.
std::string zip_archive(const std::vector<ZipEntry>& entries);

}  // namespace kivo::testkit
