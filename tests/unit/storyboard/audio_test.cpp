/*
 * Checks how background music is recognised in audio text, removed from it, and left out when
 * sound effects and dialogue are joined into one text. Whether a music label carries a value
 * decides how much is removed: its own line, or the lines after it as well.
 */
#include "services/storyboard/audio.hpp"

#include <gtest/gtest.h>

namespace kivo::storyboard {
namespace {

using Opt = std::optional<std::string>;

TEST(BgmValue, Labels) {
  struct Case {
    std::string_view name, line;
    Opt expected;
  };
  // The results differ on purpose: no value means the line is not a music label, while an empty
  // string means a label whose description may follow on later lines.
  const Case cases[] = {
      {"plain label", "BGM：低沉大提琴", "低沉大提琴"},
      {"lower case with ascii colon", "bgm: piano", "piano"},
      {"list marker and bold", "- **背景音乐**： 弦乐渐强 **", "弦乐渐强"},
      {"square brackets", "【配乐】舒缓钢琴", "舒缓钢琴"},
      {"latin brackets", "[BGM] 鼓点", "鼓点"},
      {"bold label with colon after", "**背景配乐**：", ""},
      {"full-width blank before", "\u3000BGM：琴声", "琴声"},
      {"label without colon or bracket", "BGM 钢琴", std::nullopt},
      {"not at the start", "旁白：BGM：钢琴", std::nullopt},
      {"sound effect", "音效：雨声", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bgm_value(c.line), c.expected);
  }
}

TEST(AudioWithoutBgm, Cases) {
  struct Case {
    std::string_view name, text;
    Opt expected;
  };
  // In the second case the empty label also takes the cello line, and the block stops at the
  // narration label, which is kept.
  const Case cases[] = {
      {"music label with value is dropped alone", "BGM：钢琴\n雨声淅沥", "雨声淅沥"},
      {"empty label drops the description that follows", "BGM：\n低沉的大提琴\n旁白：他走了",
       "旁白：他走了"},
      {"a bracketed line ends the music block", "配乐：\n弦乐\n【音效】雷声\n远处狗吠",
       "【音效】雷声\n远处狗吠"},
      {"blank line ends the music block", "BGM：\n弦乐\n\n脚步声", "脚步声"},
      {"only music gives none", "BGM：钢琴", std::nullopt},
      {"crlf lines", "旁白：走吧\r\nBGM：鼓\r\n", "旁白：走吧"},
      {"blank gives none", " \u3000\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(audio_without_bgm(c.text), c.expected);
  }
}

TEST(FormatShotAudio, Cases) {
  EXPECT_EQ(format_shot_audio("雨声密集", "旁白：有些债，总要有人来还。"),
            "【音效】：雨声密集\n旁白：有些债，总要有人来还。");
  // The dialogue is nothing but music, so the effect line stands alone with no line break after
  // it.
  EXPECT_EQ(format_shot_audio("雨声", "BGM：悲伤的钢琴"), "【音效】：雨声");
  EXPECT_EQ(format_shot_audio("", "阿林：走。"), "阿林：走。");
  EXPECT_EQ(format_shot_audio("", ""), std::nullopt);
}

}  // namespace
}  // namespace kivo::storyboard
