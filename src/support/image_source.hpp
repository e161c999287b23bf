#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include "support/image_bmp.hpp"
#include "support/image_codec.hpp"
#include "support/image_headers.hpp"

namespace kivo::image_codec {

// Wraps the caller's bytes without copying; they outlive every image that reads them because
// decode copies its result into memory of its own before it returns.
class BorrowedBlob {
 public:
  explicit BorrowedBlob(std::string_view bytes);
  ~BorrowedBlob();
  BorrowedBlob(const BorrowedBlob&) = delete;
  BorrowedBlob& operator=(const BorrowedBlob&) = delete;
  VipsBlob* get() const { return blob_; }

 private:
  VipsBlob* blob_;
};

// A picture opened as far as its header: what it declares, what its loader will allocate, and
// the loader itself, started only on request.
class Source {
 public:
  // Sniffs the bytes and reads the headers; a file too short for the size it declares is damaged.
  static std::expected<Source, DecodeError> open(std::string_view bytes);

  Header header() const;
  bool within(const Limits& limits) const;

  // Every buffer a decode to `target` (the stored orientation's size) holds at once, rotated
  // afterwards or not.
  std::uint64_t working_bytes(Size target, bool rotated) const;

  // The pixels as a sequential image shrunk toward `target` where the loader can; read them on
  // one thread, top to bottom.
  vips::VImage pixels(Size target) const;

 private:
  Size loaded_size(Size target) const;
  std::uint64_t whole_picture_bytes(Size loaded) const;
  int jpeg_shrink(Size target) const;
  double webp_scale(Size target) const;

  Format format_ = Format::png;
  Format loader_ = Format::png;  // an icon's image is a PNG or a bitmap
  std::string_view bytes_;       // what the loader reads: the file, or an icon's image
  std::shared_ptr<BorrowedBlob> blob_;
  Size size_;
  int bands_ = 3;
  std::uint64_t sample_bytes_ = 1;
  int orientation_ = 1;
  std::optional<image_headers::JpegFrame> jpeg_;
  std::optional<image_headers::PngHeader> png_;
  image_headers::WebpLayout webp_;
  std::optional<image_bmp::Bitmap> bitmap_;
};

}  // namespace kivo::image_codec
