#include "providers/mock_image.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kivo {
namespace {

using providers::ImageGenParams;

// Uses a new provider for each call and returns just the SVG text; an absent aspect stays absent
// in the parameters.
std::string placeholder(std::string_view prompt, std::optional<std::string> aspect) {
  ImageGenParams params;
  params.aspect_ratio = std::move(aspect);
  return mock::MockImageProvider{}.generate(prompt, params).bytes;
}

// The document around the three variable lines, as the placeholder writes it.
std::string document(const std::string& head, const std::string& frame, const std::string& title,
                     const std::string& size_line, const std::string& prompt_line) {
  // The comparison is byte for byte, so the two-space indent, the background rectangle's place
  // before the frame and the missing newline after the closing tag all count.
  return head + "\n  <rect width=\"100%\" height=\"100%\" fill=\"#f5f5f7\"/>\n" + frame + "\n" +
         title + "\n" + size_line + "\n" + prompt_line + "\n</svg>";
}

// The lookup takes the text literally: no trimming, no other separator and no computing of a size
// from the ratio. Thus "5:4", although a proper ratio, has no size, and neither has "16:9" with a
// blank on either side.
TEST(MockAspectToSize, ExactTextsOnly) {
  struct Case {
    const char* aspect;
    std::optional<std::string_view> size;
  };
  const Case cases[] = {
      {"1:1", "2048x2048"},    {"4:3", "2304x1728"},    {"3:4", "1728x2304"},
      {"3:2", "2496x1664"},    {"2:3", "1664x2496"},    {"16:9", "2848x1600"},
      {"9:16", "1600x2848"},   {"21:9", "3136x1344"},   {"5:4", std::nullopt},
      {" 16:9", std::nullopt}, {"16:9 ", std::nullopt}, {"16/9", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.aspect);
    EXPECT_EQ(mock::aspect_to_size(c.aspect), c.size);
  }
}

// The expected numbers follow from the size. For 16:9 the height 1600 gives an inset and corner
// radius of 1600 / 16 = 100, a frame of 2848 - 200 by 1600 - 200, and text centred at 2848 / 2 =
// 1424. The title size is 1600 / 22 rounded down, 72; the size line takes 0.6 of that, 43, and the
// prompt 0.55, 39, both rounded down. The other rows agree with the same ratios.
TEST(MockPlaceholder, GoldenDocuments) {
  struct Case {
    const char* aspect;
    std::string expected;
  };
  const Case cases[] = {
      {"16:9",
       document(
           R"(<svg xmlns="http://www.w3.org/2000/svg" width="2848" height="1600" font-family="sans-serif">)",
           R"(  <rect x="100" y="100" width="2648" height="1400" rx="100" fill="none" stroke="#0071e3" stroke-width="2" stroke-dasharray="8 8"/>)",
           R"(  <text x="1424" y="764" text-anchor="middle" font-size="72" fill="#1d1d1f">MOCK 占位图</text>)",
           R"(  <text x="1424" y="872" text-anchor="middle" font-size="43" fill="#6e6e73">16:9 · 2848x1600</text>)",
           R"(  <text x="1424" y="972" text-anchor="middle" font-size="39" fill="#86868b">海边的灯塔</text>)")},
      {"21:9",
       document(
           R"(<svg xmlns="http://www.w3.org/2000/svg" width="3136" height="1344" font-family="sans-serif">)",
           R"(  <rect x="84" y="84" width="2968" height="1176" rx="84" fill="none" stroke="#0071e3" stroke-width="2" stroke-dasharray="8 8"/>)",
           R"(  <text x="1568" y="642" text-anchor="middle" font-size="61" fill="#1d1d1f">MOCK 占位图</text>)",
           R"(  <text x="1568" y="733" text-anchor="middle" font-size="36" fill="#6e6e73">21:9 · 3136x1344</text>)",
           R"(  <text x="1568" y="818" text-anchor="middle" font-size="33" fill="#86868b">海边的灯塔</text>)")},
      {"3:2",
       document(
           R"(<svg xmlns="http://www.w3.org/2000/svg" width="2496" height="1664" font-family="sans-serif">)",
           R"(  <rect x="104" y="104" width="2288" height="1456" rx="104" fill="none" stroke="#0071e3" stroke-width="2" stroke-dasharray="8 8"/>)",
           R"(  <text x="1248" y="794" text-anchor="middle" font-size="75" fill="#1d1d1f">MOCK 占位图</text>)",
           R"(  <text x="1248" y="907" text-anchor="middle" font-size="45" fill="#6e6e73">3:2 · 2496x1664</text>)",
           R"(  <text x="1248" y="1012" text-anchor="middle" font-size="41" fill="#86868b">海边的灯塔</text>)")},
      {"1:1",
       document(
           R"(<svg xmlns="http://www.w3.org/2000/svg" width="2048" height="2048" font-family="sans-serif">)",
           R"(  <rect x="128" y="128" width="1792" height="1792" rx="128" fill="none" stroke="#0071e3" stroke-width="2" stroke-dasharray="8 8"/>)",
           R"(  <text x="1024" y="978" text-anchor="middle" font-size="93" fill="#1d1d1f">MOCK 占位图</text>)",
           R"(  <text x="1024" y="1117" text-anchor="middle" font-size="55" fill="#6e6e73">1:1 · 2048x2048</text>)",
           R"(  <text x="1024" y="1247" text-anchor="middle" font-size="51" fill="#86868b">海边的灯塔</text>)")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.aspect);
    EXPECT_EQ(placeholder("海边的灯塔", c.aspect), c.expected);
  }
}

// The aspect text is printed in the size line even when the table doesn't know it, so it needs the
// same escaping as the prompt. The geometry is that of the 1024 fallback: inset 1024 / 16 = 64 and
// frame side 1024 - 128 = 896.
TEST(MockPlaceholder, AspectFromPageInputIsEscaped) {
  EXPECT_EQ(
      placeholder("p", "1:1</text><script>"),
      document(
          R"(<svg xmlns="http://www.w3.org/2000/svg" width="1024" height="1024" font-family="sans-serif">)",
          R"(  <rect x="64" y="64" width="896" height="896" rx="64" fill="none" stroke="#0071e3" stroke-width="2" stroke-dasharray="8 8"/>)",
          R"(  <text x="512" y="489" text-anchor="middle" font-size="46" fill="#1d1d1f">MOCK 占位图</text>)",
          R"(  <text x="512" y="558" text-anchor="middle" font-size="27" fill="#6e6e73">1:1&lt;/text&gt;&lt;script&gt; · 1024x1024</text>)",
          R"(  <text x="512" y="622" text-anchor="middle" font-size="25" fill="#86868b">p</text>)"));
}

// The prompt line of a 1024 placeholder, for the cases that only change the prompt.
std::string prompt_line_of(const std::string& svg) {
  // This fill colour belongs to the prompt line; the title and the size line have others, which
  // makes it a usable anchor. The text runs to the next closing tag, so a prompt holding an
  // unescaped one would come back shortened.
  const std::string open = "fill=\"#86868b\">";
  const auto start = svg.find(open) + open.size();
  return svg.substr(start, svg.find("</text>", start) - start);
}

TEST(MockPlaceholder, PromptLine) {
  // The limit is 80 characters, and both strings sit exactly on it. The Han character takes three
  // bytes in UTF-8, so the second string has 240 bytes and would be cut if bytes were counted.
  const std::string eighty(80, 'a');
  std::string eighty_han;
  for (int i = 0; i < 80; ++i)
    eighty_han += "镜";
  struct Case {
    const char* name;
    std::string prompt;
    std::string shown;
  };
  // A cut prompt keeps its first 80 characters and gains an ellipsis, so 81 characters in give 81
  // out. Tab and newline survive while other control characters vanish, as do U+FFFE and U+FFFF; a
  // byte that isn't valid UTF-8 becomes U+FFFD. Literals are split after a hex escape because a
  // following "b" would otherwise be read as another hex digit.
  const Case cases[] = {
      {"80 characters whole", eighty, eighty},
      {"81 characters cut", eighty + "b", eighty + "…"},
      {"counted in characters, not bytes", eighty_han, eighty_han},
      {"81 wide characters cut", eighty_han + "头", eighty_han + "…"},
      {"escaped once, in order", "<b>&", "&lt;b&gt;&amp;"},
      {"entities are not trusted", "&amp;", "&amp;amp;"},
      {"quotes left alone", R"(say "hi" it's)", R"(say "hi" it's)"},
      {"not trimmed", "  a  ", "  a  "},
      {"control characters dropped",
       "a\x01\x08\x1f"
       "b\tc\nd",
       "ab\tc\nd"},
      {"noncharacters dropped",
       "a\xef\xbf\xbe\xef\xbf\xbf"
       "b",
       "ab"},
      {"invalid bytes become the replacement",
       "a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 5:4 is not in the size table, so these prompts are drawn on the 1024 placeholder.
    EXPECT_EQ(prompt_line_of(placeholder(c.prompt, "5:4")), c.shown);
  }
}

// A missing aspect and an unknown one differ: no aspect is reported as 1:1 with 2048x2048, whereas
// an unknown text is kept as given, leading blank included, and paired with 1024x1024.
TEST(MockPlaceholder, ParametersAndLabels) {
  struct Case {
    std::optional<std::string> aspect;
    const char* parameters;
    const char* size_line;
  };
  const Case cases[] = {
      {std::nullopt, R"({"aspect_ratio":"1:1","provider":"mock","size":"2048x2048"})",
       "1:1 · 2048x2048"},
      {"9:16", R"({"aspect_ratio":"9:16","provider":"mock","size":"1600x2848"})",
       "9:16 · 1600x2848"},
      {"5:4", R"({"aspect_ratio":"5:4","provider":"mock","size":"1024x1024"})", "5:4 · 1024x1024"},
      {" 16:9", R"({"aspect_ratio":" 16:9","provider":"mock","size":"1024x1024"})",
       " 16:9 · 1024x1024"},
  };
  for (const auto& c : cases) {
    // The parameters label the row because the aspect may be absent and then has no text to show.
    SCOPED_TRACE(c.parameters);
    ImageGenParams params;
    params.aspect_ratio = c.aspect;
    const auto image = mock::MockImageProvider{}.generate("p", params);
    EXPECT_EQ(image.mime_type, "image/svg+xml");
    EXPECT_EQ(image.extension, "svg");
    // Compares the serialised text, so key order and spacing are fixed along with the values.
    EXPECT_EQ(image.parameters.dump(), c.parameters);
    // The ">" and the closing tag around the label make the search match the entire text of an
    // element, so a dropped leading blank in " 16:9" would be noticed.
    EXPECT_NE(image.bytes.find(std::string(">") + c.size_line + "</text>"), std::string::npos);
  }
}

// Replacing "&" after the angle brackets would damage the entities just written, turning "<" into
// "&amp;lt;". Input that already looks like an entity is escaped again, so "a&lt;" becomes
// "a&amp;lt;". Quotes pass through unchanged.
TEST(MockEscape, AmpersandFirst) {
  EXPECT_EQ(mock::escape("<b>&"), "&lt;b&gt;&amp;");
  EXPECT_EQ(mock::escape("a&lt;"), "a&amp;lt;");
  EXPECT_EQ(mock::escape("'\""), "'\"");
}

}  // namespace
}  // namespace kivo
