/*
 * Runs reference_for_mini on a folder of real videos and checks which path it picks: depth.mp4
 * itself, a reduced depth-mini.mp4 beside it, or an AppError. Each test writes the inputs with
 * make_video or write_file, calls the function, then probes the result and looks at what is left
 * in the folder.
 */
#include <gtest/gtest.h>

#include "services/replacement/cloud/reference_clips.hpp"
#include "support/error.hpp"
#include "support/ids.hpp"
#include "testkit/lavfi_video.hpp"
#include "testkit/replacement_drafts.hpp"
#include "testkit/scoped_env.hpp"

namespace kivo::replacement {
namespace {

namespace fs = std::filesystem;
using testkit::VideoFacts;

// A 5-second clip (120 frames at 24 fps) whose depth reference the render left at 30 fps.
class WholeClipReference : public ::testing::Test {
 protected:
  ~WholeClipReference() override { fs::remove_all(folder); }

  void depth(std::uint32_t width, std::uint32_t height, const std::string& name = "depth.mp4",
             double seconds = 5) {
    testkit::make_video(
        folder / name,
        {.width = width, .height = height, .fps = 30, .seconds = seconds, .sound = false});
  }
  void expect_refused(std::string_view message) {
    // The function reports a refusal by throwing, so a plain return has to be marked as a failure
    // or the test would pass unnoticed.
    try {
      reference_for_mini(folder, kFrames);
      ADD_FAILURE() << "no error";
    } catch (const AppError& e) {
      EXPECT_EQ(e.message(), message);
      EXPECT_EQ(e.code(), "error");
    }
  }
  // Looks only at the folder's own entries, not into subfolders.
  std::size_t temporaries() {
    return std::ranges::count_if(fs::directory_iterator(folder), [](const fs::directory_entry& e) {
      return e.path().filename().string().starts_with(".tmp");
    });
  }

  static constexpr std::uint32_t kFrames = 120;
  testkit::ScopedEnv ffmpeg{"FFMPEG_PATH", "/usr/bin/ffmpeg"};
  fs::path folder = fs::temp_directory_path() / ("kivo-whole-reference-" + new_simple_id());
  fs::path mini = folder / "depth-mini.mp4";
};

TEST_F(WholeClipReference, ADepthReferenceThatQualifiesIsSentAsItIs) {
  depth(960, 540);
  EXPECT_EQ(reference_for_mini(folder, kFrames), folder / "depth.mp4");
  EXPECT_FALSE(fs::exists(mini));
}

TEST_F(WholeClipReference, ALargeOneGoesThroughTheReducedCopy) {
  depth(1920, 1080);
  EXPECT_EQ(reference_for_mini(folder, kFrames), mini);
  // Both sides shrink by the same factor, 1920 to 1280 and 1080 to 720, and 5 seconds at 30 fps
  // give 150 frames.
  EXPECT_EQ(testkit::probe_video(mini), (VideoFacts{1280, 720, 150, "30/1"}));
  const auto made = fs::last_write_time(mini);
  EXPECT_EQ(reference_for_mini(folder, kFrames), mini);
  EXPECT_EQ(fs::last_write_time(mini), made) << "a reduced copy that qualifies is reused";

  // A copy that does not qualify (too short, or not a video) is made again.
  for (const bool short_copy : {true, false}) {
    // The short copy has the right size but 3 × 30 = 90 frames instead of 150, so only its length
    // rules it out.
    if (short_copy)
      depth(1280, 720, "depth-mini.mp4", 3);
    else
      testkit::write_file(mini, "not a video");
    EXPECT_EQ(reference_for_mini(folder, kFrames), mini);
    EXPECT_EQ(testkit::probe_video(mini), (VideoFacts{1280, 720, 150, "30/1"}));
  }
  EXPECT_EQ(temporaries(), 0u);
}

TEST_F(WholeClipReference, Refusals) {
  // 2000 × 800 is exactly 5:2: refused before the reduced copy is looked at.
  depth(2000, 800);
  // This copy would qualify by itself, so consulting it first would return a path and no error.
  depth(1280, 720, "depth-mini.mp4");
  expect_refused("灰度参考视频宽高比需在 2:5 和 5:2 之间，请重新选择视频");
  testkit::write_file(folder / "depth.mp4", "not a video");
  expect_refused("无法读取灰度参考视频，请重新生成灰度预览");
  // A depth reference of the wrong length cannot become a copy with exact timing.
  depth(1920, 1080, "depth.mp4", 3);
  // The 5-second copy from above would otherwise be reused and hide the failed conversion.
  fs::remove(mini);
  expect_refused("无法将灰度参考视频转为平台支持的规格，请重新生成灰度预览");
  EXPECT_FALSE(fs::exists(mini));
  EXPECT_EQ(temporaries(), 0u);
}

}  // namespace
}  // namespace kivo::replacement
