#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>

namespace kivo::exports {

// An 8-bit RGB PNG written to a file row by row, so that no more than one row of the picture is
// ever held for it. Deflate level 6 without row filters, as libvips saves by default.
class PngRows {
 public:
  // Throws AppError when the file cannot be created.
  PngRows(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height);
  ~PngRows();
  PngRows(const PngRows&) = delete;
  PngRows& operator=(const PngRows&) = delete;

  // Exactly width × 3 bytes; throws AppError when the file cannot take them.
  void write(std::span<const std::uint8_t> row);
  // After the last row; throws AppError when the file cannot be completed.
  void finish();

 private:
  void close();

  struct Codec;
  std::FILE* file_ = nullptr;
  Codec* codec_ = nullptr;
};

}  // namespace kivo::exports
