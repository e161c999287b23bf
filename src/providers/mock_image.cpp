/*
 * Turns a prompt and an aspect text into an SVG placeholder and the parameters that describe it.
 * The aspect is looked up in a fixed table, and the size text found there is parsed back into
 * numbers that scale the frame, the positions and the fonts. Aspect and prompt pass through the
 * XML filter and the escaping before they enter the markup, while the size comes from constants
 * and goes in as it is.
 */
#include "providers/mock_image.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <utility>

#include "support/markup.hpp"
#include "support/text.hpp"

namespace kivo::mock {
namespace {

constexpr std::string_view kFallbackSize = "1024x1024";
constexpr std::size_t kShownPromptScalars = 80;

constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kSizes = {{
    {"1:1", "2048x2048"},
    {"4:3", "2304x1728"},
    {"3:4", "1728x2304"},
    {"3:2", "2496x1664"},
    {"2:3", "1664x2496"},
    {"16:9", "2848x1600"},
    {"9:16", "1600x2848"},
    {"21:9", "3136x1344"},
}};

bool allowed_in_xml(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// from_chars leaves value untouched when there is no leading digit, so such text gives 0.
long long parse_whole(std::string_view digits) {
  long long value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return value;
}

// Coordinates are written as whole numbers, an exact half going to the even neighbour.
long long round_half_even(double value) {
  // Rests on the default rounding mode, which nearbyint follows: 2.5 gives 2 and 3.5 gives 4.
  return static_cast<long long>(std::nearbyint(value));
}

std::string shortened_prompt(std::string_view prompt) {
  // The limit counts code points, not bytes: 80 pass whole, 81 become the first 80 plus the
  // ellipsis.
  if (text::scalar_count(prompt) <= kShownPromptScalars)
    return std::string(prompt);
  return std::string(text::take_scalars(prompt, kShownPromptScalars)) + "…";
}

std::string placeholder_svg(std::string_view aspect, std::string_view size,
                            std::string_view prompt) {
  const auto x = size.find('x');
  const long long width = parse_whole(size.substr(0, x));
  const long long height = parse_whole(size.substr(x + 1));
  const long long shorter = std::min(width, height);
  // The layout follows the shorter side: 2848x1600 gives a frame of 100 and a title of 72. The
  // lower bounds take over below 256 for the frame and below 308 for the title.
  const long long frame = std::max(shorter / 16, 16LL);
  const long long title = std::max(shorter / 22, 14LL);
  const double middle = height / 2.0;
  const long long cx = round_half_even(width / 2.0);
  const long long y1 = round_half_even(middle - title / 2.0);
  const long long y2 = round_half_even(middle + title);
  // The offset is cut to a whole number before it is added: a title of 72 gives 172.8, then 172,
  // so with a middle of 800 the prompt sits at 972.
  const long long y3 = round_half_even(middle + std::trunc(2.4 * title));
  const auto size_line = static_cast<long long>(0.6 * title);
  const auto prompt_line = static_cast<long long>(0.55 * title);

  const auto n = [](long long value) { return std::to_string(value); };
  const std::string x_of_centre = "x=\"" + n(cx) + "\" y=\"";
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + n(width) +
                    "\" height=\"" + n(height) + "\" font-family=\"sans-serif\">\n";
  svg += "  <rect width=\"100%\" height=\"100%\" fill=\"#f5f5f7\"/>\n";
  svg += "  <rect x=\"" + n(frame) + "\" y=\"" + n(frame) + "\" width=\"" + n(width - 2 * frame) +
         "\" height=\"" + n(height - 2 * frame) + "\" rx=\"" + n(frame) +
         "\" fill=\"none\" stroke=\"#0071e3\" stroke-width=\"2\" stroke-dasharray=\"8 8\"/>\n";
  svg += "  <text " + x_of_centre + n(y1) + "\" text-anchor=\"middle\" font-size=\"" + n(title) +
         "\" fill=\"#1d1d1f\">MOCK 占位图</text>\n";
  svg += "  <text " + x_of_centre + n(y2) + "\" text-anchor=\"middle\" font-size=\"" +
         n(size_line) + "\" fill=\"#6e6e73\">" + xml_text(aspect) + " · " + std::string(size) +
         "</text>\n";
  // Shortened before escaping, so the cut cannot fall inside an entity and "&" counts as one
  // character.
  svg += "  <text " + x_of_centre + n(y3) + "\" text-anchor=\"middle\" font-size=\"" +
         n(prompt_line) + "\" fill=\"#86868b\">" + xml_text(shortened_prompt(prompt)) + "</text>\n";
  svg += "</svg>";
  return svg;
}

}  // namespace

std::optional<std::string_view> aspect_to_size(std::string_view aspect) {
  for (const auto& [known, size] : kSizes) {
    if (aspect == known)
      return size;
  }
  return std::nullopt;
}

std::string escape(std::string_view text) {
  return markup::escape(text);
}

std::string xml_text(std::string_view raw) {
  std::string kept;
  kept.reserve(raw.size());
  // next_scalar moves i past what it read, hence no step in the loop header.
  for (std::size_t i = 0; i < raw.size();) {
    const char32_t c = text::next_scalar(raw, i);
    if (allowed_in_xml(c))
      text::append_utf8(kept, c);
  }
  return escape(kept);
}

providers::GeneratedImage MockImageProvider::generate(std::string_view prompt,
                                                      const providers::ImageGenParams& params) {
  const std::string aspect =
      params.aspect_ratio.value_or(std::string(providers::kDefaultAspectRatio));
  // An unknown aspect keeps its own text in the picture and the parameters; only the size falls
  // back. "4:5" is drawn at 1024x1024 and still labelled "4:5".
  const std::string_view size = aspect_to_size(aspect).value_or(kFallbackSize);
  json parameters = {{"aspect_ratio", aspect}, {"provider", "mock"}, {"size", size}};
  return {placeholder_svg(aspect, size, prompt), "image/svg+xml", "svg", std::move(parameters)};
}

}  // namespace kivo::mock
