// Draws the preview picture of every built-in style: a smooth pattern in the style's own
// palette, 1536 x 1536, lossy WebP. Run once; the output is committed under resources/styles/.
//   kivo-style-previews <output folder>

#include <vips/vips8>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <vector>

#include "services/styles/builtin.hpp"

namespace {

using vips::VImage;

constexpr int kSide = 1536;
constexpr int kQuality = 70;

struct Rgb {
  double r, g, b;
};

enum class Pattern { rings, waves, bands, interference, radial, spiral, checker, ribbons };

// One design. The file name is both the key main looks up by a style's preview_file and the name
// of the written picture; the palette runs from the colour for field value 0 to the colour for 1.
struct Preview {
  std::string_view file;
  Pattern pattern;
  double frequency;  // cycles across the picture
  std::vector<Rgb> palette;
};

// Returns the same static list on every call, so main may compare an iterator from one call with
// end() from another.
const std::vector<Preview>& previews() {
  static const std::vector<Preview> list = {
      {"bw_comic.webp", Pattern::rings, 7, {{18, 18, 18}, {120, 120, 120}, {245, 245, 240}}},
      {"guofeng.webp",
       Pattern::waves,
       3,
       {{240, 232, 214}, {58, 110, 120}, {180, 50, 40}, {30, 30, 34}}},
      {"anime.webp", Pattern::bands, 2.5, {{130, 200, 250}, {255, 255, 255}, {250, 170, 200}}},
      {"watercolor.webp",
       Pattern::interference,
       1.5,
       {{252, 228, 206}, {200, 232, 214}, {255, 248, 225}, {246, 200, 190}}},
      {"cyberpunk.webp", Pattern::checker, 5, {{25, 10, 45}, {0, 230, 240}, {240, 30, 200}}},
      {"nostalgic_anime.webp",
       Pattern::waves,
       2,
       {{250, 240, 215}, {150, 200, 120}, {110, 170, 220}}},
      {"printmaking.webp", Pattern::bands, 6, {{240, 225, 200}, {235, 160, 170}, {60, 150, 150}}},
      {"ugly_cute.webp",
       Pattern::ribbons,
       3,
       {{255, 220, 40}, {230, 60, 50}, {50, 90, 220}, {255, 255, 255}}},
      {"clay.webp",
       Pattern::radial,
       3,
       {{150, 160, 170}, {190, 185, 175}, {120, 130, 140}, {235, 120, 60}}},
      {"lofi_doodle.webp", Pattern::spiral, 4, {{255, 60, 190}, {60, 255, 90}, {255, 255, 255}}},
      {"euro_storybook.webp",
       Pattern::waves,
       4,
       {{190, 120, 60}, {220, 180, 60}, {150, 170, 130}, {200, 70, 50}}},
      {"loose_ink_gouache.webp",
       Pattern::interference,
       2.5,
       {{190, 110, 60}, {40, 60, 150}, {120, 130, 60}, {240, 232, 215}}},
      {"shanghai_calendar.webp",
       Pattern::rings,
       4,
       {{250, 240, 225}, {200, 30, 60}, {0, 110, 140}, {90, 170, 150}, {250, 180, 170}}},
      {"lianhuanhua.webp",
       Pattern::bands,
       3,
       {{225, 205, 160}, {160, 100, 60}, {50, 80, 110}, {180, 50, 40}}},
      {"hyperreal.webp", Pattern::radial, 1.5, {{30, 32, 36}, {120, 118, 112}, {215, 212, 205}}},
      {"euro_70s_animation.webp",
       Pattern::checker,
       3,
       {{180, 60, 40}, {40, 80, 170}, {210, 160, 60}}},
      {"ligne_claire.webp",
       Pattern::ribbons,
       5,
       {{250, 246, 235}, {220, 40, 40}, {250, 200, 40}, {40, 60, 160}, {170, 175, 185}}},
      {"neo_chinese.webp",
       Pattern::spiral,
       2.5,
       {{240, 100, 40}, {250, 190, 30}, {0, 120, 150}, {20, 150, 110}, {20, 20, 24}}},
  };
  return list;
}

// vips' trigonometry works in degrees.
VImage sin_cycles(const VImage& phase_in_cycles) {
  // One whole cycle of phase becomes 360 degrees, so callers can multiply a 0 to 1 coordinate
  // directly by a frequency.
  return (phase_in_cycles * 360.0).sin();
}

// A field in [0, 1] over the square.
VImage field(const Preview& p) {
  const VImage xy = VImage::xyz(kSide, kSide);
  const VImage u = xy[0] / static_cast<double>(kSide);
  const VImage v = xy[1] / static_cast<double>(kSide);
  const VImage du = u - 0.5;
  const VImage dv = v - 0.5;
  // Distance from the centre: 0.5 at the middle of a side, about 0.707 in a corner.
  const VImage r = (du * du + dv * dv).pow(0.5);
  const double f = p.frequency;
  switch (p.pattern) {
    case Pattern::rings:
      // The radius is doubled so that f cycles fit between the centre and the middle of a side:
      // with f = 7, r = 0.5 gives phase 7.
      return sin_cycles(r * f * 2.0) * 0.5 + 0.5;
    case Pattern::waves:
      return sin_cycles(v * f + sin_cycles(u * 1.5) * 0.35) * 0.5 + 0.5;
    case Pattern::bands:
      return sin_cycles((u + v) * f) * 0.5 + 0.5;
    case Pattern::interference:
      // Three sines sum to between -3 and 3; dividing by 6 and adding 0.5 brings that back to 0 to
      // 1.
      return (sin_cycles(u * f) + sin_cycles(v * f * 1.3) + sin_cycles((u - v) * f * 0.7)) / 6.0 +
             0.5;
    case Pattern::radial:
      // The weights keep the sum in range: 0.707 * 1.41 * 0.7 is just under 0.7, and the sine
      // product adds between 0 and 0.3.
      return (r * 1.41).linear(1.0, 0.0) * 0.7 + sin_cycles(u * f) * sin_cycles(v * f) * 0.15 +
             0.15;
    case Pattern::spiral: {
      // polar() puts the angle, in degrees, in the imaginary part. It jumps from 360 to 0 along
      // one ray, so the factor 3 below has to stay a whole number, or a seam would show there.
      const VImage angle = du.complexform(dv).polar().imag();
      return sin_cycles(r * f * 2.0 + angle / 360.0 * 3.0) * 0.5 + 0.5;
    }
    case Pattern::checker:
      return sin_cycles(u * f) * sin_cycles(v * f) * 0.5 + 0.5;
    case Pattern::ribbons:
      return sin_cycles(u * f + sin_cycles(v * 2.0) * 0.5) * 0.5 + 0.5;
  }
  return u;
}

// A 256-entry colour ramp through the palette, for maplut.
VImage ramp(const std::vector<Rgb>& palette) {
  // Needs at least two colours, because each entry blends a palette colour with the next one.
  std::vector<unsigned char> lut(256 * 3);
  const double segments = static_cast<double>(palette.size() - 1);
  for (int i = 0; i < 256; ++i) {
    const double t = i / 255.0 * segments;
    // The cap matters at the last entry: with three colours, i = 255 gives t = 2, k is held at 1
    // and w becomes 1, which yields the last colour without reading past the palette. Entry 64 of
    // 18, 120, 245 has t = 0.502, k = 0, and rounds to 69.
    const auto k = std::min(static_cast<std::size_t>(t), palette.size() - 2);
    const double w = t - static_cast<double>(k);
    const Rgb& a = palette[k];
    const Rgb& b = palette[k + 1];
    lut[i * 3 + 0] = static_cast<unsigned char>(std::lround(a.r + (b.r - a.r) * w));
    lut[i * 3 + 1] = static_cast<unsigned char>(std::lround(a.g + (b.g - a.g) * w));
    lut[i * 3 + 2] = static_cast<unsigned char>(std::lround(a.b + (b.b - a.b) * w));
  }
  // The pixels are copied because vips evaluates lazily and may read the ramp after lut is gone.
  // The 256 x 1 shape is what maplut takes as a table.
  VipsImage* copied =
      vips_image_new_from_memory_copy(lut.data(), lut.size(), 256, 1, 3, VIPS_FORMAT_UCHAR);
  if (!copied)
    vips_error_exit(nullptr);
  // The VImage takes over the reference held by copied, so no unref is needed here.
  return VImage(copied).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  // Must come before any vips operation, including those inside field and ramp.
  if (VIPS_INIT(argv[0]))
    vips_error_exit(nullptr);
  const std::filesystem::path out = argv[1];
  std::filesystem::create_directories(out);

  for (const auto& style : kivo::styles::builtin_styles()) {
    // The built-in styles drive the loop, so a style without a design ends the run with status 1,
    // leaving pictures already written in place, while a design no style names is simply not
    // drawn.
    const auto it = std::ranges::find(previews(), style.preview_file, &Preview::file);
    if (it == previews().end()) {
      std::fprintf(stderr, "no preview design for %.*s\n",
                   static_cast<int>(style.preview_file.size()), style.preview_file.data());
      return 1;
    }
    // Scales 0 to 1 up to 0 to 255, one ramp entry per value. The index has a single band, and
    // maplut expands it to the ramp's three.
    const VImage index = (field(*it).linear(255.0, 0.0)).cast(VIPS_FORMAT_UCHAR);
    const VImage picture =
        index.maplut(ramp(it->palette))
            .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    // The pixels are computed during this save; the earlier calls only build the pipeline.
    picture.webpsave((out / it->file).c_str(),
                     VImage::option()->set("Q", kQuality)->set("strip", true)->set("effort", 6));
  }
  vips_shutdown();
  return 0;
}
