/*
 * Pins down how export names are made from user text and how failed writes are worded. One
 * function cleans a title into a file stem, another numbers and shortens it, and a third reduces a
 * title to a narrower set of characters. The tables compare exact strings, so a change to a rule
 * shows up as a named case.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "services/export/save.hpp"
#include "services/export/zip.hpp"
#include "support/text.hpp"

namespace kivo {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i)
    out += piece;
  return out;
}

// Forbidden characters are replaced one for one, not dropped. The seven separators in the second
// case and the slash and colon in the first make up the nine.
TEST(ExportStem, Cases) {
  struct Case {
    std::string_view name;
    std::string input;
    std::string expected;
  };
  // The control-character literal is split after \x7f because a hex escape would otherwise swallow
  // the following c. U+0085 takes two bytes in UTF-8 but still becomes one underscore.
  const Case cases[] = {
      {"slash and colon", "a/b:c", "a_b_c"},
      {"all nine separators", "\\*?\"<>|", "_______"},
      {"control characters",
       "a\tb\x7f"
       "c\u0085d",
       "a_b_c_d"},
      {"ends trimmed of spaces and dots", " .漫画. ", "漫画"},
      {"only dots", "...", "未命名"},
      {"empty", "", "未命名"},
      {"other white space stays", "\u3000漫画", "\u3000漫画"},
      {"device name", "con", "_con"},
      {"device name before an extension", "Com1 .txt", "_Com1 .txt"},
      {"superscript port", "lpt\u00b9", "_lpt\u00b9"},
      {"device name as a prefix only", "console", "console"},
      {"two dots", "a.b", "a.b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exports::export_stem(c.input), c.expected);
  }
}

TEST(NumberedFilename, Cases) {
  // 300 characters of 3 bytes each, far more than a file name may hold.
  const std::string long_stem = repeat("漫", 300);
  struct Case {
    std::string_view name;
    std::string stem;
    std::string_view extension;
    std::uint32_t n;
    std::string expected;
  };
  // The expected lengths fit a limit of 240 bytes for the whole name. With ".png" 236 bytes
  // remain, so 78 characters (234 bytes) fit and 79 do not; " (12)" takes 5 more and leaves 77. In
  // the last case the cut leaves a dot and a space at the end, which are then trimmed.
  const Case cases[] = {
      {"first attempt", "漫画", "png", 1, "漫画.png"},
      {"later attempt", "漫画", "png", 3, "漫画 (3).png"},
      {"long stem cut on a character", long_stem, "png", 1, repeat("漫", 78) + ".png"},
      {"room for the suffix", long_stem, "png", 12, repeat("漫", 77) + " (12).png"},
      {"cut stem loses trailing dots and spaces", repeat("a", 234) + ". x", "png", 1,
       repeat("a", 234) + ".png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exports::numbered_filename(c.stem, c.extension, c.n), c.expected);
    // Cutting by bytes could split a character, so the result must also be valid UTF-8.
    EXPECT_TRUE(text::is_valid_utf8(exports::numbered_filename(c.stem, c.extension, c.n)));
  }
}

TEST(ExportWriteError, Messages) {
  // Only a permission error depends on the second argument; the full disk shows the general
  // wording with the system's text appended.
  const auto denied = exports::FileError::of(std::make_error_code(std::errc::permission_denied));
  const auto full = exports::FileError::of(std::make_error_code(std::errc::no_space_on_device));
  EXPECT_EQ(exports::export_write_error(denied, true).message(),
            "无法替换文件。请关闭正在使用该文件的程序，或选择「保留两份」重新导出。");
  EXPECT_EQ(exports::export_write_error(denied, false).message(),
            "无法写入所选文件夹，请选择有写入权限的文件夹。");
  EXPECT_EQ(exports::export_write_error(full, true).message(), "写入导出文件失败：" + full.text);
  EXPECT_EQ(exports::export_write_error(full, false).code(), "error");
}

TEST(SafeName, Cases) {
  struct Case {
    std::string_view name;
    std::string input;
    std::string expected;
  };
  // Here unwanted characters vanish instead of becoming underscores, and "comic" stands in when
  // nothing is left. Letters and digits of other scripts stay.
  const Case cases[] = {
      {"Chinese title with punctuation", "  我的漫画：第一话！ ", "我的漫画第一话"},
      {"Latin title with a version", "My Comic 1.0", "MyComic1.0"},
      {"only punctuation and spaces", " !? ， ", "comic"},
      {"hyphens and underscores kept, slashes dropped", "a-b_c/d\\e", "a-b_cde"},
      {"fullwidth full stop kept", "第1\uff0e2话", "第1\uff0e2话"},
      {"accents and other digits", "Café ٣", "Café٣"},
      {"emoji dropped", "猫🐱", "猫"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exports::safe_name(c.input), c.expected);
  }
}

}  // namespace
}  // namespace kivo
