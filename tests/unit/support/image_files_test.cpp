// Real and damaged files, made here by libvips and ImageMagick from a picture with detail, through
// the shared decoder and the reference encoders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "services/characters/sources.hpp"
#include "services/generation/reference_encoding.hpp"
#include "support/base64.hpp"
#include "support/error.hpp"
#include "support/files.hpp"
#include "support/image_codec.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using image_codec::DecodeError;
using image_codec::Size;
using vips::VImage;

// Gradients under a deterministic texture, so cut-off data and colour shifts both show.
VImage detailed(int width, int height, bool alpha = false) {
  // libvips has to be initialised before its first operation, and this helper builds the shared
  // pictures before a test has called the decoder.
  image_codec::ensure_initialised();
  const VImage xyz = VImage::xyz(width, height);
  const VImage x = xyz[0];
  const VImage y = xyz[1];
  // The remainder lies in 0 to 24, so the texture runs from -12 to 12. The first two bands ramp
  // from 28 to under 228 and stay within 16 to 240 with it, so the cast to 8 bits below clips
  // nothing and lossless formats can be compared exactly.
  const VImage texture = ((x * 37 + y * 91 + x * y * 7) % 25) - 12;
  std::vector<VImage> bands = {x * (200.0 / width) + 28 + texture,
                               y * (200.0 / height) + 28 - texture,
                               (x + y) * (100.0 / (width + height)) + 90 + texture / 2};
  // Alpha rises from 0 at the left edge to just under 255 at the right, so a lost, inverted or
  // flattened alpha band changes the comparison.
  if (alpha)
    bands.push_back(x * (255.0 / width));
  return VImage::bandjoin(bands)
      .cast(VIPS_FORMAT_UCHAR)
      .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// Takes over the caller's reference to the blob. The data pointer belongs to the blob, so the
// bytes are copied into the string before the unref, and the blob must not be used afterwards.
std::string bytes_of(VipsBlob* blob) {
  std::size_t size = 0;
  const void* data = vips_blob_get(blob, &size);
  std::string out(static_cast<const char*>(data), size);
  vips_area_unref(VIPS_AREA(blob));
  return out;
}

// Chroma subsampling is off, so the fine colour texture survives and the error bounds in the tests
// can be tight. The memory budget test also counts on three full-size components.
std::string jpeg_of(const VImage& image, bool progressive = false) {
  return bytes_of(image.jpegsave_buffer(VImage::option()
                                            ->set("Q", 92)
                                            ->set("interlace", progressive)
                                            ->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_OFF)));
}

std::string png_of(const VImage& image, bool interlaced = false) {
  return bytes_of(image.pngsave_buffer(VImage::option()->set("interlace", interlaced)));
}

// Files written by ImageMagick's convert from a picture of ours, in a folder of this process.
class Magick {
 public:
  // The process id in the name keeps test processes that run at the same time out of each other's
  // files.
  Magick() : dir_(fs::temp_directory_path() / ("kivo-image-files-" + std::to_string(::getpid()))) {
    fs::create_directories(dir_);
  }
  ~Magick() { fs::remove_all(dir_); }

  // `format` is ImageMagick's name of the output format, such as JPG, BMP3 or ICO.
  std::string convert(const std::string& input, const std::string& options,
                      const std::string& format) {
    const fs::path in = dir_ / ("in-" + std::to_string(runs_) + ".png");
    // The counter moves on here, after `in` has used it, so both names share one number and the
    // next call gets fresh ones. Without that, a failed run could return the output of an earlier
    // one.
    const fs::path out = dir_ / ("out-" + std::to_string(runs_++));
    // The temporary stream is closed at the end of this statement, so the whole input is on disk
    // before the command below reads it.
    std::ofstream(in, std::ios::binary) << input;
    // The output name has no extension, so the format prefix is what selects the encoder.
    // `options` goes in unquoted on purpose of use: the shell has to split it into separate
    // arguments.
    const std::string command = "convert '" + in.string() + "' " + options + " '" + format + ":" +
                                out.string() + "' 2>/dev/null";
    // A failed command marks the test as failed and prints the command, but does not stop it. If
    // no output can be read, the caller gets an empty string.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return files::read_file(out).value_or("");
  }
  // ImageMagick's own reading of a file, as a PNG.
  std::string read_back(const std::string& file, const std::string& format) {
    const fs::path in = dir_ / ("back-" + std::to_string(runs_));
    const fs::path out = dir_ / ("back-" + std::to_string(runs_++) + ".png");
    std::ofstream(in, std::ios::binary) << file;
    // [0] takes the first image of a file that holds several, which would otherwise be written as
    // several numbered PNGs. The conversion to sRGB is needed for CMYK input, as PNG cannot store
    // CMYK.
    const std::string command = "convert '" + format + ":" + in.string() +
                                "[0]' -colorspace sRGB '" + out.string() + "' 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return files::read_file(out).value_or("");
  }

 private:
  fs::path dir_;
  int runs_ = 0;
};

// libvips' own reading of a file, grey spread to RGB.
VImage loaded(const std::string& bytes) {
  // libvips reads lazily and does not copy the buffer it is given. copy_memory renders the pixels
  // now, so the result may outlive `bytes`, as it must where callers pass a temporary string.
  return VImage::new_from_buffer(bytes.data(), bytes.size(), "")
      .colourspace(VIPS_INTERPRETATION_sRGB)
      .copy_memory();
}

// Root mean square difference on 0–1 over the colour channels, plus alpha when both have it.
double rmse(const VImage& a, const VImage& b) {
  // Alpha counts only if both pictures have it: a 4-band result against a 3-band original is
  // compared on colour alone, so an unexpected alpha band does not show here.
  const int bands = std::min(a.bands(), b.bands()) >= 4 ? 4 : 3;
  const auto first = [bands](const VImage& image) {
    return image.extract_band(0, VImage::option()->set("n", bands)).cast(VIPS_FORMAT_DOUBLE);
  };
  // Dividing by 255 puts the result on 0–1. A picture that is off by 5 levels everywhere gives 5 /
  // 255, about 0.0196, and just passes a bound of 0.02.
  const VImage difference = (first(a) - first(b)) / 255.0;
  return std::sqrt((difference * difference).avg());
}

// Forges the declared size and leaves the coded data alone. The walk starts after the two-byte
// start marker and goes from segment to segment; a segment's length counts its own two bytes but
// not the marker, hence the step of 2 + length. The loop condition keeps the furthest byte
// touched, at + 8, inside the string.
std::string patched_jpeg_size(std::string jpeg, std::uint16_t width, std::uint16_t height) {
  for (std::size_t at = 2; at + 9 < jpeg.size();) {
    const auto marker = static_cast<unsigned char>(jpeg[at + 1]);
    const std::size_t length =
        static_cast<unsigned char>(jpeg[at + 2]) << 8 | static_cast<unsigned char>(jpeg[at + 3]);
    // 0xC0 opens a baseline frame header and 0xC2 a progressive one. After marker, length and one
    // precision byte come height, then width, each high byte first: 6000 is 0x1770 and is written
    // as 17 70.
    if (marker == 0xC0 || marker == 0xC2) {
      jpeg[at + 5] = static_cast<char>(height >> 8);
      jpeg[at + 6] = static_cast<char>(height & 0xFF);
      jpeg[at + 7] = static_cast<char>(width >> 8);
      jpeg[at + 8] = static_cast<char>(width & 0xFF);
      return jpeg;
    }
    at += 2 + length;
  }
  ADD_FAILURE() << "no frame header";
  return jpeg;
}

// The CRC-32 that PNG chunks use, one bit at a time: it starts from all ones, shifts towards the
// low end and is inverted at the end.
std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (const char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // mixed in just for set bits, without a branch.
    for (int k = 0; k < 8; ++k)
      crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

// The IHDR chunk rewritten with another size and a valid checksum.
std::string patched_png_size(std::string png, std::uint32_t width, std::uint32_t height) {
  // Eight signature bytes, a 4-byte length and the 4-byte chunk type put the width at 16 and the
  // height at 20, both high byte first: 20000 is 0x4E20 and is written as 00 00 4E 20.
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = static_cast<char>(width >> (24 - 8 * i));
    png[20 + i] = static_cast<char>(height >> (24 - 8 * i));
  }
  // The checksum covers the type and the 13 data bytes, 17 in all from offset 12, and is stored
  // right behind them at 29. It has to match, or the file could be refused for its checksum
  // instead of its size.
  const std::uint32_t crc = crc32(std::string_view(png).substr(12, 17));
  for (int i = 0; i < 4; ++i)
    png[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
  return png;
}

// Low byte first, cut to the given number of bytes: little_endian(40, 4) gives 28 00 00 00.
std::string little_endian(std::uint32_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i)
    out += static_cast<char>(value >> (8 * i));
  return out;
}

// An 8 × 4 bitmap of 8-bit run-length rows with a two-entry palette (red, blue); `rows` is the
// coded data after the palette.
std::string rle8_bmp(const std::string& rows) {
  // The 40-byte info header: its own size, width 8, height 4, one plane, 8 bits per pixel,
  // compression 1 for 8-bit run lengths, data size, two resolutions, 2 palette entries used, and 0
  // for how many are important. The positive height means the rows are stored from the bottom up.
  std::string info = little_endian(40, 4) + little_endian(8, 4) + little_endian(4, 4) +
                     little_endian(1, 2) + little_endian(8, 2) + little_endian(1, 4) +
                     little_endian(static_cast<std::uint32_t>(rows.size()), 4) +
                     little_endian(2835, 4) + little_endian(2835, 4) + little_endian(2, 4) +
                     little_endian(0, 4);
  // Entries are stored as blue, green, red and a spare byte, so 00 00 ff 00 is red. The explicit
  // length is needed because the first byte is already zero.
  const std::string palette = std::string("\x00\x00\xff\x00\xff\x00\x00\x00", 8);
  // File header, info header and palette: the coded rows start at byte 62.
  const std::uint32_t offset = 14 + 40 + 8;
  return "BM" + little_endian(offset + static_cast<std::uint32_t>(rows.size()), 4) +
         little_endian(0, 4) + little_endian(offset, 4) + info + palette + rows;
}

// Members are initialised in the order written, and `picture_png` is made from `picture`, so it
// has to stay below it.
struct Files {
  Magick magick;
  VImage picture = detailed(640, 480);
  VImage with_alpha = detailed(320, 240, true);
  std::string picture_png = png_of(picture);
};

// Made on first use and shared by the tests of this process, since the pictures are costly to
// build. Treat them as read-only; anything changed here would carry over into later tests. The
// Magick folder is removed at process exit.
Files& files() {
  static Files made;
  return made;
}

TEST(ImageFiles, GoodFilesKeepTheirSizeAndColours) {
  Files& f = files();
  const VImage& picture = f.picture;
  const std::string cmyk = f.magick.convert(f.picture_png, "-colorspace CMYK -quality 92", "JPG");
  // Needs its own named string: the expected picture for this file is read lazily from this
  // buffer, so the bytes must stay alive until the comparison.
  const std::string cmyk_with_profile =
      jpeg_of(picture.icc_transform("cmyk", VImage::option()->set("input_profile", "srgb")));
  const VImage small = picture.resize(0.5);
  const std::string small_png = png_of(small);
  const std::string alpha_png = png_of(f.with_alpha);
  // Reducing the colours changes the picture itself, so these files are compared with
  // ImageMagick's reading of them and not with `small`. That separates the decoder's errors from
  // the encoder's quantising.
  const std::string rle8 = f.magick.convert(small_png, "-colors 200 -type Palette", "BMP3");
  const std::string four_bit = f.magick.convert(small_png, "-colors 16 -compress None", "BMP3");
  const std::string one_bit = f.magick.convert(small_png, "-monochrome", "BMP3");
  const std::string icon_small =
      f.magick.convert(alpha_png, "-resize 64x48 -colors 16 -type PaletteAlpha", "ICO");
  struct Case {
    const char* name;
    std::string bytes;
    Size size;
    VImage expected;
    // 0.0 demands identical samples and suits lossless files. Larger bounds leave room for JPEG
    // loss, profile conversion, 5- and 6-bit channels or a different resampling filter.
    double max_rmse;
  };
  // In the 16-bit PNG row, × 257 maps 0–255 onto the full range, since 255 × 257 = 65535, so
  // scaling down returns the original levels. The icon with a PNG image holds sizes 256, 64 and
  // 16, and the largest must be chosen; its expected picture is squeezed from 320 × 240 to a
  // square because the icon sizes are square.
  const Case cases[] = {
      {"libvips baseline jpeg", jpeg_of(picture), {640, 480}, picture, 0.02},
      {"libvips progressive jpeg", jpeg_of(picture, true), {640, 480}, picture, 0.02},
      {"ImageMagick baseline jpeg",
       f.magick.convert(f.picture_png, "-quality 92", "JPG"),
       {640, 480},
       picture,
       0.03},
      {"ImageMagick progressive 4:4:4 jpeg",
       f.magick.convert(f.picture_png, "-interlace JPEG -sampling-factor 4:4:4 -quality 92", "JPG"),
       {640, 480},
       picture,
       0.02},
      {"ImageMagick CMYK jpeg without a profile",
       cmyk,
       {640, 480},
       loaded(f.magick.read_back(cmyk, "JPG")),
       0.01},
      {"CMYK jpeg with a profile",
       cmyk_with_profile,
       {640, 480},
       VImage::new_from_buffer(cmyk_with_profile.data(), cmyk_with_profile.size(), "")
           .icc_transform("srgb", VImage::option()->set("embedded", true)),
       0.002},
      {"Display P3 jpeg",
       jpeg_of(picture.icc_transform("p3", VImage::option()->set("input_profile", "srgb"))),
       {640, 480},
       picture,
       0.03},
      {"Display P3 16-bit png",
       png_of(picture.icc_transform(
           "p3", VImage::option()->set("input_profile", "srgb")->set("depth", 16))),
       {640, 480},
       picture,
       0.01},
      {"16-bit png",
       png_of((picture.cast(VIPS_FORMAT_USHORT) * 257)
                  .cast(VIPS_FORMAT_USHORT)
                  .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16))),
       {640, 480},
       picture,
       0.003},
      {"interlaced png", png_of(picture, true), {640, 480}, picture, 0.0},
      {"24-bit bmp", f.magick.convert(small_png, "", "BMP3"), {320, 240}, small, 0.0},
      {"bmp with a v5 header", f.magick.convert(small_png, "", "BMP"), {320, 240}, small, 0.0},
      {"32-bit bmp with alpha",
       f.magick.convert(alpha_png, "", "BMP"),
       {320, 240},
       f.with_alpha,
       0.0},
      {"16-bit 5-6-5 bmp",
       f.magick.convert(small_png, "-define bmp:subtype=RGB565", "BMP"),
       {320, 240},
       small,
       0.02},
      {"8-bit run-length bmp", rle8, {320, 240}, loaded(f.magick.read_back(rle8, "BMP")), 0.0},
      {"4-bit bmp", four_bit, {320, 240}, loaded(f.magick.read_back(four_bit, "BMP")), 0.0},
      {"1-bit bmp", one_bit, {320, 240}, loaded(f.magick.read_back(one_bit, "BMP")), 0.0},
      {"icon with a png image",
       f.magick.convert(alpha_png, "-define icon:auto-resize=256,64,16", "ICO"),
       {256, 256},
       loaded(alpha_png).resize(256.0 / 320, VImage::option()->set("vscale", 256.0 / 240)),
       0.05},
      {"icon of 4-bit bitmaps with an AND mask",
       icon_small,
       {64, 48},
       loaded(f.magick.read_back(icon_small, "ICO")),
       0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto picture = image_codec::decode(c.bytes);
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->width(), c.size.width);
    EXPECT_EQ(picture->height(), c.size.height);
    EXPECT_LE(rmse(picture->pixels, c.expected), c.max_rmse);
  }
}

TEST(ImageFiles, ProfilesAreNotIgnored) {
  Files& f = files();
  // Read as if they were sRGB, a P3 file is far off and CMYK through libvips' built-in press
  // profile washed out; the decoder reads both within the JPEG's own loss.
  const std::string p3 =
      jpeg_of(f.picture.icc_transform("p3", VImage::option()->set("input_profile", "srgb")));
  const std::string cmyk = f.magick.convert(f.picture_png, "-colorspace CMYK -quality 92", "JPG");
  const auto read_p3 = image_codec::decode(p3);
  const auto read_cmyk = image_codec::decode(cmyk);
  ASSERT_TRUE(read_p3.has_value());
  ASSERT_TRUE(read_cmyk.has_value());
  // Changes the label and leaves the samples as they are, which is what a reader that ignored the
  // profile would produce.
  const VImage p3_as_srgb =
      VImage::new_from_buffer(p3.data(), p3.size(), "")
          .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  const VImage cmyk_by_press_profile =
      loaded(cmyk).icc_transform("srgb", VImage::option()->set("input_profile", "cmyk"));
  EXPECT_LE(rmse(read_p3->pixels, f.picture), 0.03);
  // A lower bound on purpose of the check: it proves that ignoring the profile gives a visible
  // error for this picture, without which the bound on the decoder's result would say little.
  EXPECT_GT(rmse(p3_as_srgb, f.picture), 0.04);
  EXPECT_LE(rmse(read_cmyk->pixels, f.picture), 0.03);
  EXPECT_GT(rmse(cmyk_by_press_profile, f.picture), 0.05);
}

TEST(ImageFiles, BrokenProfileReadsAsSrgb) {
  const std::string jpeg = jpeg_of(files().picture);
  // An ICC segment starts with this 12-byte name including its zero, then chunk 1 of 1, which
  // makes the 14 bytes. The 300 letters stand where the profile belongs and cannot be parsed as
  // one.
  std::string payload = std::string("ICC_PROFILE\0\1\1", 14) + std::string(300, 'x');
  // The length field is high byte first and counts itself: 14 + 300 + 2 = 316, written as 01 3C.
  // The segment then goes in right after the two-byte start marker.
  const std::string segment = std::string("\xff\xe2", 2) +
                              static_cast<char>((payload.size() + 2) >> 8) +
                              static_cast<char>((payload.size() + 2) & 0xFF) + payload;
  const auto with_profile = image_codec::decode(jpeg.substr(0, 2) + segment + jpeg.substr(2));
  const auto without = image_codec::decode(jpeg);
  ASSERT_TRUE(with_profile.has_value());
  ASSERT_TRUE(without.has_value());
  // Both files share the same scan data, so an ignored profile must leave the samples identical,
  // not just close.
  EXPECT_EQ(rmse(with_profile->pixels, without->pixels), 0.0);
}

TEST(ImageFiles, DamagedFilesAreRefused) {
  Files& f = files();
  const std::string baseline = jpeg_of(f.picture);
  const std::string progressive = jpeg_of(f.picture, true);
  // A flat 16 × 16 picture compresses to very little scan data. Once its header declares 6000 ×
  // 4000, the file has nowhere near enough data for 24 million pixels.
  const std::string tiny =
      jpeg_of(VImage::black(16, 16)
                  .new_from_image({128, 128, 128})
                  .cast(VIPS_FORMAT_UCHAR)
                  .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB)),
              false);
  const std::string tiny_progressive =
      jpeg_of(VImage::black(16, 16)
                  .new_from_image({128, 128, 128})
                  .cast(VIPS_FORMAT_UCHAR)
                  .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB)),
              true);
  const std::string png = f.picture_png;
  const std::string bmp = f.magick.convert(f.picture_png, "", "BMP3");
  const std::string icon = f.magick.convert(f.picture_png, "-resize 64x48", "ICO");
  // Halfway through the file lies scan data, so the headers stay intact and the damage shows up
  // only while decoding. XOR with a nonzero value changes each of the 64 bytes.
  std::string flipped = baseline;
  for (std::size_t i = flipped.size() / 2; i < flipped.size() / 2 + 64; ++i)
    flipped[i] = static_cast<char>(flipped[i] ^ 0x5A);
  // An icon opens with a 6-byte header, and each 16-byte entry ends with a 4-byte offset, low byte
  // first. Setting its lowest and highest bytes to 0x7f gives at least 0x7f00007f, about 2.1
  // billion.
  std::string icon_pointing_outside = icon;
  icon_pointing_outside[6 + 12] = '\x7f';  // the first image's offset, far past the end
  icon_pointing_outside[6 + 15] = '\x7f';
  // The JPEG end marker. With it appended, a cut file ends as a complete one does, so the loss has
  // to be noticed from the missing picture data.
  const std::string half = "\xff\xd9";
  struct Case {
    const char* name;
    std::string bytes;
    DecodeError expected;
  };
  // The last 12 bytes of a PNG are its empty end chunk: length, type and checksum. In the
  // run-length row, 08 00 draws eight red pixels and 00 00 ends the line, but the closing 00 01 is
  // absent. The last row differs in its error: byte 14 of a bitmap holds the header size, and an
  // unknown size means the format is not recognised at all.
  const Case cases[] = {
      {"baseline jpeg cut at half", baseline.substr(0, baseline.size() / 2), DecodeError::damaged},
      {"baseline jpeg cut at half, end marker added",
       baseline.substr(0, baseline.size() / 2) + half, DecodeError::damaged},
      {"progressive jpeg cut at half", progressive.substr(0, progressive.size() / 2),
       DecodeError::damaged},
      {"progressive jpeg cut at half, end marker added",
       progressive.substr(0, progressive.size() / 2) + half, DecodeError::damaged},
      {"jpeg with corrupt scan data", flipped, DecodeError::damaged},
      {"baseline jpeg declaring 6000x4000", patched_jpeg_size(tiny, 6000, 4000),
       DecodeError::damaged},
      {"progressive jpeg declaring 6000x4000", patched_jpeg_size(tiny_progressive, 6000, 4000),
       DecodeError::damaged},
      {"progressive jpeg declaring 10000x10000", patched_jpeg_size(tiny_progressive, 10000, 10000),
       DecodeError::damaged},
      {"png cut at half, end chunk kept",
       png.substr(0, png.size() / 2) + png.substr(png.size() - 12), DecodeError::damaged},
      {"png declaring 20000x20000", patched_png_size(png_of(VImage::black(16, 16)), 20000, 20000),
       DecodeError::damaged},
      {"bmp cut at half", bmp.substr(0, bmp.size() / 2), DecodeError::damaged},
      {"run-length bmp without its end code", rle8_bmp(std::string("\x08\x00\x00\x00", 4)),
       DecodeError::damaged},
      {"icon naming an image outside the file", icon_pointing_outside, DecodeError::damaged},
      {"bmp with an unknown header", bmp.substr(0, 14) + little_endian(64, 4) + bmp.substr(18),
       DecodeError::unrecognised},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto picture = image_codec::decode(c.bytes);
    ASSERT_FALSE(picture.has_value());
    EXPECT_EQ(picture.error(), c.expected);
  }
}

TEST(ImageFiles, ForgedSizesAreRefusedFromTheHeader) {
  const std::string tiny_progressive =
      jpeg_of(VImage::black(16, 16)
                  .new_from_image({128, 128, 128})
                  .cast(VIPS_FORMAT_UCHAR)
                  .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB)),
              true);
  // The refusal has to come from probe, which hands out no pixels, and as `damaged` rather than
  // `too_large`: the declared size does not fit the file, whatever the limits say.
  const auto header = image_codec::probe(patched_jpeg_size(tiny_progressive, 10000, 10000));
  ASSERT_FALSE(header.has_value());
  EXPECT_EQ(header.error(), DecodeError::damaged);
}

TEST(ImageFiles, RunLengthGapsAreTransparent) {
  // Row 0 (the bottom): 8 red. Row 1: 2 blue, then a jump of 3 right and 2 up, 3 red, end.
  const std::string rows("\x08\x00\x00\x00\x02\x01\x00\x02\x03\x02\x03\x00\x00\x01", 14);
  const auto picture = image_codec::decode(rle8_bmp(rows));
  ASSERT_TRUE(picture.has_value());
  // Skipped pixels need an alpha band, and the indexing below assumes four samples per pixel, so
  // the test stops here on another count.
  ASSERT_EQ(picture->pixels.bands(), 4);
  const auto samples = image_codec::samples(*picture);
  // Samples run from the top row down while the file's rows run from the bottom up, so file row 0
  // is y = 3. The two blue pixels end at x = 2; the jump leads to x = 5 and file row 3, which is y
  // = 0. What it passes over stays transparent, including the whole of y = 1.
  const auto at = [&](int x, int y) { return &samples[(static_cast<std::size_t>(y) * 8 + x) * 4]; };
  EXPECT_EQ(at(0, 3)[0], 255);  // bottom row red, opaque
  EXPECT_EQ(at(0, 3)[3], 255);
  EXPECT_EQ(at(0, 2)[2], 255);  // blue
  EXPECT_EQ(at(4, 2)[3], 0);    // skipped
  EXPECT_EQ(at(5, 0)[0], 255);  // red after the jump, in the top row
  EXPECT_EQ(at(5, 0)[3], 255);
  EXPECT_EQ(at(0, 1)[3], 0);
}

// Mean colour of each quarter, for comparing orientations without caring about resampling.
std::vector<double> quarter_means(const VImage& image) {
  // Twelve numbers: quarters from left to right and top to bottom, each with its red, green and
  // blue mean. Alpha is left out, and an odd last row or column is dropped.
  std::vector<double> means;
  const int w = image.width() / 2;
  const int h = image.height() / 2;
  for (int qy = 0; qy < 2; ++qy)
    for (int qx = 0; qx < 2; ++qx)
      for (int band = 0; band < 3; ++band)
        means.push_back(image.extract_area(qx * w, qy * h, w, h)[band].avg());
  return means;
}

TEST(ImageFiles, OrientationsOneToEightComeOutUpright) {
  // Four quarters of clearly different colours.
  const VImage top =
      VImage::black(60, 40)
          .new_from_image({230, 20, 20})
          .join(VImage::black(60, 40).new_from_image({20, 230, 20}), VIPS_DIRECTION_HORIZONTAL);
  const VImage bottom =
      VImage::black(60, 40)
          .new_from_image({20, 20, 230})
          .join(VImage::black(60, 40).new_from_image({230, 230, 20}), VIPS_DIRECTION_HORIZONTAL);
  const VImage stored =
      top.join(bottom, VIPS_DIRECTION_VERTICAL)
          .cast(VIPS_FORMAT_UCHAR)
          .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(::testing::Message() << "orientation " << orientation);
    // Setting metadata changes the image it is called on, so each round tags its own copy and
    // `stored` stays untagged.
    VImage tagged = stored.copy();
    tagged.set(VIPS_META_ORIENTATION, orientation);
    const std::string jpeg = bytes_of(tagged.jpegsave_buffer());
    // libvips turns the same JPEG, so its compression loss is in both pictures and what remains is
    // the decoder's rotation.
    const VImage expected = loaded(jpeg).autorot();
    const auto whole = image_codec::decode(jpeg, {.limits = {}, .apply_orientation = true});
    // The stored picture is 120 × 80, so fitting it into 60 gives 60 × 40. Orientations 5 to 8
    // swap the sides, which makes the upright result 40 wide.
    const auto fitted = image_codec::decode(
        jpeg, generation::fitted_into(60, {.limits = {}, .apply_orientation = true}));
    ASSERT_TRUE(whole.has_value());
    ASSERT_TRUE(fitted.has_value());
    EXPECT_EQ(whole->width(), static_cast<std::uint32_t>(expected.width()));
    EXPECT_EQ(fitted->width(), orientation >= 5 ? 40u : 60u);
    const auto want = quarter_means(expected);
    const auto got_whole = quarter_means(whole->pixels);
    const auto got_fitted = quarter_means(fitted->pixels);
    for (std::size_t i = 0; i < want.size(); ++i) {
      // At full size the quarters should match almost exactly. Shrinking blends colours along the
      // borders between quarters, and those pixels weigh more in a small picture, hence the wider
      // 12.
      EXPECT_NEAR(got_whole[i], want[i], 2.0);
      EXPECT_NEAR(got_fitted[i], want[i], 12.0);
    }
  }
}

TEST(ImageFiles, BudgetCountsWholePictureBuffers) {
  // A tall picture: a progressive JPEG keeps every coefficient (400 × 6000 × 3 × 2 bytes at
  // 4:4:4) and an interlaced PNG its raster, while their plain forms stream a few rows at a time.
  const VImage picture = detailed(400, 6000);
  struct Case {
    const char* name;
    std::string bytes;
    std::uint64_t budget;
    bool fits;
  };
  // The progressive JPEG's coefficients take 400 × 6000 × 3 × 2 = 14,400,000 bytes, more than the
  // 8 << 20 = 8,388,608 allowed. Each pair shares a budget, so only the way the file is stored
  // decides the outcome.
  const Case cases[] = {
      {"baseline jpeg", jpeg_of(picture), 8 << 20, true},
      {"progressive jpeg", jpeg_of(picture, true), 8 << 20, false},
      {"png", png_of(picture), 20 << 20, true},
      {"interlaced png", png_of(picture, true), 20 << 20, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fitting into 64 keeps the result itself small, so the budget is spent on what the loader
    // must hold while reading.
    const auto fitted = image_codec::decode(
        c.bytes, generation::fitted_into(64, {.limits = {.max_working_bytes = c.budget}}));
    ASSERT_EQ(fitted.has_value(), c.fits);
    if (!c.fits) {
      EXPECT_EQ(fitted.error(), DecodeError::over_budget);
    }
  }
}

// Gives nothing if the URL is not a JPEG data URL, the base64 is bad or the picture does not
// decode. rfind with position 0 can match only at the start, so it works as a prefix test.
std::optional<image_codec::Picture> picture_of_data_url(const std::string& url) {
  const std::string prefix = "data:image/jpeg;base64,";
  if (url.rfind(prefix, 0) != 0)
    return std::nullopt;
  const auto bytes = base64::decode(url.substr(prefix.size()));
  if (!bytes)
    return std::nullopt;
  auto picture = image_codec::decode(*bytes);
  return picture ? std::optional(*std::move(picture)) : std::nullopt;
}

TEST(ReferenceFiles, CompressedReferencesDecodeEveryFormat) {
  Files& f = files();
  const std::string bmp = f.magick.convert(f.picture_png, "", "BMP3");
  const std::string icon =
      f.magick.convert(f.picture_png, "-define icon:auto-resize=256,64", "ICO");
  const std::string cmyk = f.magick.convert(f.picture_png, "-colorspace CMYK", "JPG");
  struct Case {
    const char* name;
    std::string bytes;
    Size size;
  };
  const Case cases[] = {
      {"photo.bmp", bmp, {640, 480}},
      {"icon.ico", icon, {256, 256}},
      {"print.jpg", cmyk, {640, 480}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The helper takes only URLs labelled as JPEG, so the bitmap and the icon must have been
    // re-encoded to get through. The icon also has to yield its 256 image, not the 64 one.
    const auto picture =
        picture_of_data_url(generation::compressed_reference_data_url(c.name, c.bytes));
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->width(), c.size.width);
    EXPECT_EQ(picture->height(), c.size.height);
  }
  // Its colours match those of ImageMagick's reading, sent the same way.
  const auto print = picture_of_data_url(generation::compressed_reference_data_url("p.jpg", cmyk));
  const auto plain = picture_of_data_url(
      generation::compressed_reference_data_url("p.png", f.magick.read_back(cmyk, "JPG")));
  ASSERT_TRUE(print.has_value());
  ASSERT_TRUE(plain.has_value());
  // Both pictures went through the same reference encoder, so its loss falls on both sides and the
  // bound can be tight.
  EXPECT_LE(rmse(print->pixels, plain->pixels), 0.01);
}

TEST(ReferenceFiles, DamagedReferencesTravelUnchanged) {
  const std::string jpeg = jpeg_of(files().picture, true);
  const std::string cut = jpeg.substr(0, jpeg.size() / 2) + "\xff\xd9";
  // For input that does not decode, the reference falls back to the original bytes: nothing is
  // thrown, and the URL must carry the cut file byte for byte.
  EXPECT_EQ(generation::compressed_reference_data_url("cut.jpg", cut),
            "data:image/jpeg;base64," + base64::encode(cut));
}

TEST(ReferenceFiles, SourcesRefuseDamagedAndOtherFormats) {
  Files& f = files();
  const std::string progressive = jpeg_of(f.picture, true);
  const std::string tiny =
      jpeg_of(VImage::black(16, 16)
                  .new_from_image({128, 128, 128})
                  .cast(VIPS_FORMAT_UCHAR)
                  .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB)),
              true);
  const std::string bmp = f.magick.convert(f.picture_png, "", "BMP3");
  // The label passed to normalize_reference_source is part of this message, so the two must be
  // changed together. Unlike the compressed references above, a source that cannot be used is
  // refused with an AppError. The bitmap row shows that the type claimed in the URL does not get
  // other bytes accepted.
  const std::string refused = "请提供有效的 JPG、PNG 或 WebP 产品参考图";
  struct Case {
    const char* name;
    std::string url;
  };
  const Case cases[] = {
      {"cut at half with an end marker",
       "data:image/jpeg;base64," +
           base64::encode(progressive.substr(0, progressive.size() / 2) + "\xff\xd9")},
      {"progressive declaring 6000x4000",
       "data:image/jpeg;base64," + base64::encode(patched_jpeg_size(tiny, 6000, 4000))},
      {"bmp bytes sent as png", "data:image/png;base64," + base64::encode(bmp)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      characters::normalize_reference_source(c.url, "产品参考图");
      ADD_FAILURE() << "accepted";
    } catch (const AppError& e) {
      EXPECT_EQ(e.message(), refused);
      EXPECT_EQ(e.code(), "invalid_image");
    }
  }
}

TEST(ReferenceFiles, SourcesAreFittedUprightWhileLoading) {
  VImage tagged = detailed(4000, 3000).copy();
  tagged.set(VIPS_META_ORIENTATION, 6);
  const std::string url = characters::normalize_reference_source(
      "data:image/jpeg;base64," + base64::encode(bytes_of(tagged.jpegsave_buffer())), "产品参考图");
  const auto picture = picture_of_data_url(url);
  ASSERT_TRUE(picture.has_value());
  // Orientation 6 turns 4000 × 3000 into 3000 × 4000. Fitting the long side to 1536 scales by 1536
  // / 4000 = 0.384, and 3000 × 0.384 = 1152.
  EXPECT_EQ(picture->width(), 1152u);
  EXPECT_EQ(picture->height(), 1536u);
}

}  // namespace
}  // namespace kivo
