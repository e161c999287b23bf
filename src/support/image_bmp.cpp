/*
 * Decodes BMP files and the header-first bitmaps stored in icons into top-down RGB or RGBA pixels.
 * Both entry points lead to Bitmap::parse, which checks the header, palette, masks and row data
 * and decides whether the output has an alpha channel. decode_into then relies on those checks and
 * writes the pixels, through pixel() for plain rows or walk_runs() for run-length data.
 * largest_icon_image works on the icon container and picks the image to be parsed.
 */
#include "support/image_bmp.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace kivo::image_bmp {
namespace {

constexpr std::uint32_t kRgb = 0;
constexpr std::uint32_t kRle8 = 1;
constexpr std::uint32_t kRle4 = 2;
constexpr std::uint32_t kBitFields = 3;
constexpr std::uint32_t kAlphaBitFields = 6;
constexpr std::size_t kFileHeaderBytes = 14;

// Does not check bounds, nor does le32: callers make sure that the bytes exist.
std::uint32_t le16(std::string_view bytes, std::size_t at) {
  return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
}

std::uint32_t le32(std::string_view bytes, std::size_t at) {
  return le16(bytes, at) | le16(bytes, at + 2) << 16;
}

std::uint32_t row_bytes(std::uint64_t width, int bits) {
  // Rows are padded to whole 32-bit words: 3 pixels of 24 bits are 72 bits, which gives 103 / 32 *
  // 4 = 12 bytes. A size beyond 32 bits becomes 0, which parse refuses for plain rows.
  const std::uint64_t bytes = (width * static_cast<std::uint64_t>(bits) + 31) / 32 * 4;
  return bytes > std::numeric_limits<std::uint32_t>::max() ? 0 : static_cast<std::uint32_t>(bytes);
}

// A channel of the bit-field layout scaled to 0–255; a missing mask reads as 0.
std::uint8_t channel(std::uint32_t value, std::uint32_t mask) {
  // Besides giving the 0, this avoids a shift by 32, since countr_zero of 0 is 32.
  if (mask == 0)
    return 0;
  const int shift = std::countr_zero(mask);
  const std::uint64_t max = mask >> shift;
  // With mask 0x7C00 the shift is 10 and the maximum 31, so a field of 16 becomes 16 * 255 / 31 =
  // 131.
  return static_cast<std::uint8_t>(((value & mask) >> shift) * 255 / max);
}

}  // namespace

std::expected<Bitmap, Failure> Bitmap::parse_file(std::string_view bytes) {
  // The 4 extra bytes are the size field of the next header, which parse reads before any check of
  // its own.
  if (bytes.size() < kFileHeaderBytes + 4 || bytes.substr(0, 2) != "BM")
    return std::unexpected(Failure::damaged);
  return parse(bytes.substr(kFileHeaderBytes), bytes, false);
}

std::expected<Bitmap, Failure> Bitmap::parse_icon_image(std::string_view dib) {
  if (dib.size() < 4)
    return std::unexpected(Failure::damaged);
  return parse(dib, {}, true);
}

// `file` is the whole BMP file, whose header places the rows; an icon's rows follow its palette.
std::expected<Bitmap, Failure> Bitmap::parse(std::string_view dib, std::string_view file,
                                             bool icon) {
  const std::uint32_t header_bytes = le32(dib, 0);
  // The 12-byte header has 16-bit dimensions, no compression field and palette entries of 3 bytes
  // instead of 4.
  const bool core = header_bytes == 12;
  if (!core && header_bytes != 40 && header_bytes != 52 && header_bytes != 56 &&
      header_bytes != 108 && header_bytes != 124)
    return std::unexpected(Failure::unsupported);
  // From here on the fixed header fields can be read: the furthest one ends at byte 36, and the
  // non-core headers have at least 40.
  if (dib.size() < header_bytes)
    return std::unexpected(Failure::damaged);

  Bitmap bitmap;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::uint32_t compression = kRgb;
  std::uint32_t colours_used = 0;
  if (core) {
    width = le16(dib, 4);
    height = le16(dib, 6);
    bitmap.bits_ = static_cast<int>(le16(dib, 10));
  } else {
    // Read as signed, because a negative height marks rows stored top down. The 64-bit variable
    // lets even the lowest 32-bit value be negated.
    width = static_cast<std::int32_t>(le32(dib, 4));
    height = static_cast<std::int32_t>(le32(dib, 8));
    bitmap.bits_ = static_cast<int>(le16(dib, 14));
    compression = le32(dib, 16);
    colours_used = le32(dib, 32);
  }
  const int bits = bitmap.bits_;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    return std::unexpected(Failure::damaged);
  bitmap.run_length_ = compression == kRle8 || compression == kRle4;
  if (compression != kRgb && compression != kBitFields && compression != kAlphaBitFields &&
      !bitmap.run_length_)
    return std::unexpected(Failure::unsupported);
  if ((compression == kRle8 && bits != 8) || (compression == kRle4 && bits != 4) ||
      ((compression == kBitFields || compression == kAlphaBitFields) && bits != 16 && bits != 32))
    return std::unexpected(Failure::damaged);
  // In an icon or run-length image a negative height is left as it is and refused by the checks
  // below.
  if (height < 0 && !icon && !core && !bitmap.run_length_) {
    bitmap.top_down_ = true;
    height = -height;
  }
  if (icon) {
    // An icon's height counts the colour rows and the AND mask together: 64 stands for an image of
    // 32 rows.
    if (height <= 0 || height % 2 != 0)
      return std::unexpected(Failure::damaged);
    height /= 2;
  }
  if (width <= 0 || height <= 0)
    return std::unexpected(Failure::damaged);
  bitmap.width_ = static_cast<std::uint32_t>(width);
  bitmap.height_ = static_cast<std::uint32_t>(height);

  // Bit-field masks live in the longer headers, or right after the 40-byte one.
  constexpr std::size_t kMasksAt = 40;
  std::size_t after_header = header_bytes;
  if (compression == kBitFields || compression == kAlphaBitFields) {
    // Masks start at byte 40 either way. Behind a 40-byte header they are extra data that moves
    // the palette and rows back; in the longer headers they are already part of header_bytes.
    const std::size_t mask_count = header_bytes >= 56 || compression == kAlphaBitFields ? 4 : 3;
    if (header_bytes == 40)
      after_header += mask_count * 4;
    if (dib.size() < kMasksAt + mask_count * 4)
      return std::unexpected(Failure::damaged);
    for (std::size_t i = 0; i < mask_count; ++i)
      bitmap.masks_[i] = le32(dib, kMasksAt + 4 * i);
  } else if (bits == 16) {
    bitmap.masks_ = {0x7C00, 0x03E0, 0x001F, 0};
  } else if (bits == 32) {
    bitmap.masks_ = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
  }

  if (bits <= 8) {
    const std::uint32_t most = 1u << bits;
    // Zero means a full palette, such as 256 entries at 8 bits. A larger count than the depth can
    // address is refused.
    const std::uint32_t count = colours_used == 0 ? most : colours_used;
    if (count > most)
      return std::unexpected(Failure::damaged);
    const std::size_t entry_bytes = core ? 3 : 4;
    if (dib.size() < after_header + count * entry_bytes)
      return std::unexpected(Failure::damaged);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::size_t at = after_header + i * entry_bytes;
      // Stored as blue, green, red and turned into red, green, blue here.
      bitmap.palette_.push_back({static_cast<std::uint8_t>(dib[at + 2]),
                                 static_cast<std::uint8_t>(dib[at + 1]),
                                 static_cast<std::uint8_t>(dib[at])});
    }
    after_header += count * entry_bytes;
  }

  bitmap.stride_ = row_bytes(bitmap.width_, bits);
  // Multiplied in 64 bits, as stride times height can exceed 32.
  const std::uint64_t rows_size = std::uint64_t{bitmap.stride_} * bitmap.height_;
  std::string_view rows_and_after;
  if (icon) {
    rows_and_after = dib.substr(std::min(after_header, dib.size()));
  } else {
    const std::uint32_t offset = le32(file, 10);
    // The rows may not begin inside the headers or palette: a 24-bit file with a 40-byte header
    // needs an offset of at least 14 + 40 = 54.
    if (offset < kFileHeaderBytes + after_header || offset > file.size())
      return std::unexpected(Failure::damaged);
    rows_and_after = file.substr(offset);
  }
  if (bitmap.run_length_) {
    bitmap.rows_ = rows_and_after;
    // Pixels the runs skip are transparent, as browsers show them.
    const auto gaps = bitmap.walk_runs([](std::uint32_t, std::uint32_t, std::uint32_t) {});
    if (!gaps)
      return std::unexpected(Failure::damaged);
    bitmap.alpha_ = *gaps;
    return bitmap;
  }
  if (bitmap.stride_ == 0 || rows_and_after.size() < rows_size)
    return std::unexpected(Failure::damaged);
  bitmap.rows_ = rows_and_after.substr(0, static_cast<std::size_t>(rows_size));

  // An icon's AND mask follows its colour rows; 32-bit icons may leave it out.
  const std::uint64_t mask_size = std::uint64_t{row_bytes(bitmap.width_, 1)} * bitmap.height_;
  // The subtraction cannot wrap, because the check above made sure that the rows fit. A 32 by 32
  // mask takes 4 * 32 = 128 bytes.
  const bool has_mask = icon && rows_and_after.size() - rows_size >= mask_size;
  if (icon && bits < 32 && !has_mask)
    return std::unexpected(Failure::damaged);
  if (has_mask)
    bitmap.and_mask_ = rows_and_after.substr(static_cast<std::size_t>(rows_size),
                                             static_cast<std::size_t>(mask_size));
  // A 32-bit row's fourth byte is often left at zero by writers that mean no alpha.
  bitmap.alpha_from_rows_ = bitmap.masks_[3] != 0 && bitmap.any_alpha_set();
  // Icons get four channels in any case; a BMP file with plain rows gets them only if some pixel
  // has a non-zero alpha.
  bitmap.alpha_ = icon || bitmap.alpha_from_rows_;
  return bitmap;
}

bool Bitmap::any_alpha_set() const {
  // At the other depths pixel() reports an alpha of 255, which would wrongly count as stored
  // alpha.
  if (bits_ != 16 && bits_ != 32)
    return false;
  for (std::uint32_t y = 0; y < height_; ++y) {
    const auto* row = reinterpret_cast<const std::uint8_t*>(rows_.data()) + y * stride_;
    for (std::uint32_t x = 0; x < width_; ++x)
      if (pixel(row, x)[3] != 0)
        return true;
  }
  return false;
}

std::array<std::uint8_t, 4> Bitmap::pixel(const std::uint8_t* row, std::uint32_t x) const {
  switch (bits_) {
    case 1:
    case 4:
    case 8: {
      const std::uint32_t bit = x * static_cast<std::uint32_t>(bits_);
      // The leftmost pixel sits in the highest bits. At 4 bits, x = 2 starts at bit 8 and gives
      // byte 1 with shift 4; x = 3 gives the same byte with shift 0.
      const std::uint32_t shift = 8 - static_cast<std::uint32_t>(bits_) - bit % 8;
      const std::uint32_t index = (row[bit / 8] >> shift) & ((1u << bits_) - 1);
      // An index past the palette reads as black, as other readers do.
      if (index >= palette_.size())
        return {0, 0, 0, 255};
      const auto& colour = palette_[index];
      return {colour[0], colour[1], colour[2], 255};
    }
    case 24:
      return {row[x * 3 + 2], row[x * 3 + 1], row[x * 3], 255};
    default: {
      const std::uint32_t value =
          bits_ == 16 ? static_cast<std::uint32_t>(row[x * 2] | row[x * 2 + 1] << 8)
                      : static_cast<std::uint32_t>(row[x * 4] | row[x * 4 + 1] << 8 |
                                                   row[x * 4 + 2] << 16 | row[x * 4 + 3] << 24);
      // Without an alpha mask the pixel is opaque; channel() alone would return 0 for it.
      return {channel(value, masks_[0]), channel(value, masks_[1]), channel(value, masks_[2]),
              masks_[3] == 0 ? std::uint8_t{255} : channel(value, masks_[3])};
    }
  }
}

template <typename Put>
std::optional<bool> Bitmap::walk_runs(Put put) const {
  const auto* data = reinterpret_cast<const std::uint8_t*>(rows_.data());
  const std::size_t size = rows_.size();
  const auto nibble_or_byte = [this](const std::uint8_t* at, std::uint64_t k) -> std::uint32_t {
    return bits_ == 8 ? at[k] : (k % 2 == 0 ? at[k / 2] >> 4 : at[k / 2] & 0x0F);
  };
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  bool gaps = false;
  // Rows go bottom up; a run past the right edge is cut off.
  const auto emit = [&](std::uint64_t count, auto index_of) {
    // These bounds are what lets decode_into write without checking the coordinates itself.
    for (std::uint64_t k = 0; k < count && x + k < width_ && y < height_; ++k)
      put(static_cast<std::uint32_t>(x + k), height_ - 1 - static_cast<std::uint32_t>(y),
          index_of(k));
    // Advances by the full count even when the run was cut, so an overlong row counts as filled.
    x += count;
  };
  for (std::size_t at = 0;;) {
    if (at + 2 > size)
      return std::nullopt;  // cut off before the end-of-bitmap code
    const std::uint32_t count = data[at];
    const std::uint32_t value = data[at + 1];
    at += 2;
    if (count > 0) {
      // A repeated byte: one index, or two alternating 4-bit ones.
      emit(count, [&](std::uint64_t k) {
        // At 4 bits the high half comes first: count 5 with value 0x3A draws 3, 10, 3, 10, 3.
        return bits_ == 8 ? value : (k % 2 == 0 ? value >> 4 : value & 0x0F);
      });
    } else if (value == 0) {  // end of line
      gaps = gaps || x < width_;
      x = 0;
      ++y;
    } else if (value == 1) {  // end of bitmap
      // The last row may finish with or without an end-of-line code: y is then height_ or height_
      // - 1, and only in the second case does x still have to reach the edge.
      return gaps || y + 1 < height_ || (y + 1 == height_ && x < width_);
    } else if (value == 2) {  // move right and up
      if (at + 2 > size)
        return std::nullopt;
      // Any move counts as a gap, even if later runs should fill the pixels it passed over.
      gaps = gaps || data[at] != 0 || data[at + 1] != 0;
      x += data[at];
      y += data[at + 1];
      at += 2;
    } else {  // a literal run, padded to an even number of bytes
      const std::uint64_t bytes = bits_ == 8 ? value : (value + 1) / 2;
      // Five 4-bit pixels take 3 bytes plus 1 of padding, so 4 must be present.
      if (at + bytes + (bytes & 1) > size)
        return std::nullopt;
      const std::uint8_t* literal = data + at;
      emit(value, [&](std::uint64_t k) { return nibble_or_byte(literal, k); });
      at += static_cast<std::size_t>(bytes + (bytes & 1));
    }
  }
}

// `out` must hold width * height * channels bytes, with 4 channels if alpha_ is set and 3
// otherwise; this is not checked here.
void Bitmap::decode_into(std::span<std::uint8_t> out) const {
  const std::size_t channels = alpha_ ? 4 : 3;
  if (run_length_) {
    // Pixels that the runs skip keep these zeros and so come out fully transparent.
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    walk_runs([&](std::uint32_t x, std::uint32_t y, std::uint32_t index) {
      static constexpr std::array<std::uint8_t, 3> kBlack{};
      // An index past the palette is drawn black, matching pixel().
      const auto& colour = index < palette_.size() ? palette_[index] : kBlack;
      std::uint8_t* target = out.data() + (std::size_t{y} * width_ + x) * channels;
      std::memcpy(target, colour.data(), 3);
      if (channels == 4)
        target[3] = 255;
    });
    return;
  }
  const std::size_t mask_stride = row_bytes(width_, 1);
  const auto* mask = reinterpret_cast<const std::uint8_t*>(and_mask_.data());
  for (std::uint32_t y = 0; y < height_; ++y) {
    // The output is top down, so in a bottom-up image of 4 rows output row 0 comes from stored row
    // 3. The AND mask uses the same row order.
    const std::uint32_t stored = top_down_ ? y : height_ - 1 - y;
    const auto* row = reinterpret_cast<const std::uint8_t*>(rows_.data()) + stored * stride_;
    std::uint8_t* target = out.data() + std::size_t{y} * width_ * channels;
    for (std::uint32_t x = 0; x < width_; ++x) {
      std::array<std::uint8_t, 4> p = pixel(row, x);
      // Icons without an alpha channel take their transparency from the AND mask.
      if (alpha_ && !alpha_from_rows_) {
        // A set bit means transparent. For x = 10 it is in byte 1, shifted by 7 - 2 = 5.
        const bool clear = mask && ((mask[stored * mask_stride + x / 8] >> (7 - x % 8)) & 1) != 0;
        p[3] = clear ? 0 : 255;
      }
      std::memcpy(target + x * channels, p.data(), channels);
    }
  }
}

// Returns a view into `ico` of the chosen entry's data, which is not examined here. None if the
// directory is cut short, is not of type 1 or has no usable entry.
std::optional<std::string_view> largest_icon_image(std::string_view ico) {
  constexpr std::size_t kDirectoryBytes = 6;
  constexpr std::size_t kEntryBytes = 16;
  if (ico.size() < kDirectoryBytes || le16(ico, 0) != 0 || le16(ico, 2) != 1)
    return std::nullopt;
  const std::size_t count = le16(ico, 4);
  if (count == 0 || ico.size() < kDirectoryBytes + count * kEntryBytes)
    return std::nullopt;
  std::optional<std::string_view> best;
  std::uint64_t best_rank = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = kDirectoryBytes + i * kEntryBytes;
    const std::uint32_t width = static_cast<unsigned char>(ico[at]);
    const std::uint32_t height = static_cast<unsigned char>(ico[at + 1]);
    const std::uint32_t bits = le16(ico, at + 6);
    const std::uint64_t size = le32(ico, at + 8);
    const std::uint64_t offset = le32(ico, at + 12);
    // Both values are 64 bits wide, so the sum cannot wrap. A bad entry is passed over and the
    // others can still be chosen.
    if (size == 0 || offset + size > ico.size())
      continue;
    // 0 stands for 256 in the directory.
    const std::uint64_t pixels =
        std::uint64_t{width == 0 ? 256u : width} * (height == 0 ? 256u : height);
    // Area decides first and colour depth breaks ties: 32 by 32 gives 262176 at 32 bits and 262152
    // at 8. The cap of 255 keeps the depth from spilling into the area.
    const std::uint64_t rank = pixels << 8 | std::min<std::uint32_t>(bits, 255);
    // On equal rank the earlier entry stays.
    if (!best || rank > best_rank) {
      best = ico.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
      best_rank = rank;
    }
  }
  return best;
}

}  // namespace kivo::image_bmp
