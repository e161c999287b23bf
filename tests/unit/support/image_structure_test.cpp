/*
 * Encodes two generated gradients in memory with libvips and checks that the result counts as
 * whole, while the same bytes with their end missing do not. No image files on disk are needed.
 */
#include "support/image_structure.hpp"

#include <gtest/gtest.h>

#include "testkit/test_images.hpp"

namespace kivo {
namespace {

using image_codec::Format;

TEST(ImageStructure, WholeFilesPassAndEveryCutFails) {
  image_codec::ensure_initialised();
  const vips::VImage picture = testkit::gradient(64, 48);
  const vips::VImage with_alpha = testkit::gradient(64, 48, 4);
  struct Case {
    std::string name;
    Format format;
    std::string bytes;
  };
  const Case cases[] = {
      {"png", Format::png, testkit::png(picture)},
      {"png with alpha", Format::png, testkit::png(with_alpha)},
      {"baseline jpeg", Format::jpeg, testkit::jpeg(picture)},
      {"progressive jpeg", Format::jpeg,
       testkit::blob_bytes(
           picture.jpegsave_buffer(vips::VImage::option()->set("interlace", true)))},
      {"lossy webp", Format::webp, testkit::webp(picture)},
      {"webp with alpha", Format::webp, testkit::webp(with_alpha)},
      {"lossless webp", Format::webp,
       testkit::blob_bytes(picture.webpsave_buffer(vips::VImage::option()->set("lossless", true)))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(image_structure::is_whole(c.format, c.bytes));
    EXPECT_TRUE(image_structure::is_whole(c.format, c.bytes + std::string(100, '\x7f')))
        << "bytes after the end are kept";
    // Removes one byte, half the file, and all but the first 16 bytes. The last cut relies on
    // every encoding being longer than 16 bytes, since the unsigned subtraction would otherwise
    // wrap.
    for (const std::size_t cut : {std::size_t{1}, c.bytes.size() / 2, c.bytes.size() - 16})
      EXPECT_FALSE(image_structure::is_whole(c.format, c.bytes.substr(0, c.bytes.size() - cut)))
          << "cut by " << cut;
  }
  // Even a complete GIF gets false, so a false answer for that format does not mean the file was
  // cut.
  EXPECT_FALSE(image_structure::is_whole(Format::gif, testkit::gif(picture)));
}

}  // namespace
}  // namespace kivo
