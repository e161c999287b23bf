/*
 * Turns a picture file into the JPEG kept for a person. prepare_person_image reads the file into
 * memory under a byte cap, recognises the format from its content, judges sides and aspect from
 * the header, and decodes only then, so a refused size costs no decode. person_photo_size is
 * handed to the decoder as a callback and picks the output size.
 */
#include "services/replacement/people/person_image.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "runtime/unique_fd.hpp"
#include "services/generation/reference_encoding.hpp"
#include "services/replacement/people/aspect.hpp"
#include "support/error.hpp"

namespace kivo::replacement {
namespace {

using image_codec::Format;
using image_codec::Size;

constexpr std::size_t kFirstReadBytes = 64 * 1024;
constexpr std::uint64_t kDecoderMemoryBytes = std::uint64_t{512} << 20;

// The header is read against the side limits alone, so a picture refused there is refused for
// its size; memory is judged by the decode.
constexpr image_codec::Limits kSideLimits{
    .max_width = kMaxPersonSide,
    .max_height = kMaxPersonSide,
    .max_pixels = std::uint64_t{kMaxPersonSide} * kMaxPersonSide,
    .max_decoded_bytes = std::numeric_limits<std::uint64_t>::max(),
    .max_working_bytes = std::numeric_limits<std::uint64_t>::max()};
constexpr image_codec::Limits kDecodeLimits{
    .max_width = kMaxPersonSide,
    .max_height = kMaxPersonSide,
    .max_pixels = std::uint64_t{kMaxPersonSide} * kMaxPersonSide,
    .max_decoded_bytes = kDecoderMemoryBytes,
    .max_working_bytes = kDecoderMemoryBytes};

constexpr Format kAcceptedFormats[] = {Format::png,  Format::jpeg, Format::gif,
                                       Format::webp, Format::tiff, Format::bmp};

AppError not_an_image() {
  return AppError::invalid_image("请提供有效的 JPEG、PNG、WebP、BMP、TIFF 或 GIF 图片");
}

AppError wrong_size() {
  return AppError::invalid_image("人物参考图的宽和高均需为 300–6000 像素");
}

// Up to the cap; a file that fills it is at least that large. The buffer starts at the size the
// file reports, so an ordinary photo is read into one allocation of its own size.
std::string read_capped(const std::filesystem::path& source) {
  const runtime::UniqueFd fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd)
    throw AppError::invalid_image("无法读取图片，请重新选择");
  struct stat info {};
  // The extra byte leaves room for the read that reports the end of the file: a 5,000,000-byte
  // photo gets 5,000,001 bytes and the buffer never grows. It also keeps a reported size of 0 from
  // starting an empty buffer, which doubling could not enlarge.
  const std::size_t reported = ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode)
                                   ? static_cast<std::size_t>(info.st_size) + 1
                                   : kFirstReadBytes;
  std::string bytes(std::min(reported, kMaxPersonSourceBytes), '\0');
  std::size_t filled = 0;
  while (filled < kMaxPersonSourceBytes) {
    // Growth happens only when the buffer is full and below the cap, so read is never asked for 0
    // bytes and a result of 0 can only mean the end of the file.
    if (filled == bytes.size())
      bytes.resize(std::min(kMaxPersonSourceBytes, 2 * bytes.size()));
    const ssize_t got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (got == 0)
      break;
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      throw not_an_image();
    filled += static_cast<std::size_t>(got);
  }
  // Exactly 30,000,000 bytes is already refused; 29,999,999 is the largest source that passes.
  if (filled == kMaxPersonSourceBytes)
    throw AppError::invalid_image("单张人物参考图必须小于 30 MB");
  bytes.resize(filled);
  return bytes;
}

}  // namespace

Size person_photo_size(Size upright) {
  const std::uint64_t long_side = std::max(upright.width, upright.height);
  const std::uint64_t short_side = std::min(upright.width, upright.height);
  if (long_side <= kPersonPhotoSide)
    return upright;
  // Rounding up and the floor of 615 keep the stored photo inside within_five_to_two, since 5 ×
  // 615 = 3075 exceeds 2 × 1536 = 3072 and 5 × 614 = 3070 does not. A 4000×1601 picture gives
  // 614.784 and is stored as 1536×615.
  const auto scaled_short = static_cast<std::uint32_t>(
      std::max<std::uint64_t>(615, (short_side * kPersonPhotoSide + long_side - 1) / long_side));
  return upright.width < upright.height ? Size{scaled_short, kPersonPhotoSide}
                                        : Size{kPersonPhotoSide, scaled_short};
}

std::string prepare_person_image(const std::filesystem::path& source) {
  const std::string bytes = read_capped(source);
  const auto format = image_codec::sniff(bytes);
  if (!format || std::ranges::find(kAcceptedFormats, *format) == std::end(kAcceptedFormats))
    throw not_an_image();

  const auto header = image_codec::probe(bytes, kSideLimits);
  if (!header)
    throw header.error() == image_codec::DecodeError::too_large ? wrong_size() : not_an_image();
  // These are the sides before rotation. The checks below treat width and height alike, so a
  // quarter turn applied by the decode cannot change their verdict.
  const Size stored{header->width, header->height};
  if (stored.width < kMinPersonSide || stored.height < kMinPersonSide)
    throw wrong_size();
  if (!within_five_to_two(stored.width, stored.height))
    throw AppError::invalid_image("人物参考图的宽高比需大于 0.4 且小于 2.5");

  auto picture = image_codec::decode(
      bytes, {.limits = kDecodeLimits, .apply_orientation = true, .resize_to = person_photo_size});
  if (!picture)
    throw not_an_image();
  auto jpeg = generation::jpeg_reference_bytes(*std::move(picture), kPersonPhotoSide);
  if (!jpeg)
    throw AppError::invalid_image("无法处理人物参考图，请重新选择图片");
  return *std::move(jpeg);
}

}  // namespace kivo::replacement
