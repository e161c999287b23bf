#include <gtest/gtest.h>

#include <cmath>

#include "services/replacement/draft/records.hpp"
#include "services/replacement/ffmpeg/runs.hpp"
#include "services/replacement/model/reference_probe.hpp"
#include "support/files.hpp"
#include "testkit/command_harness.hpp"
#include "testkit/model_fixture.hpp"
#include "testkit/project_rows.hpp"
#include "testkit/replacement_drafts.hpp"
#include "testkit/scoped_env.hpp"

namespace kivo::testkit {
namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 1280, kHeight = 720, kFrames = 360;
constexpr int kBodyWidth = 120, kBodyHeight = 320, kHeadSide = 60;
constexpr int kSampleEvery = 30;  // output frames between the pictures measured

// A bright figure, a body with a head on it, that walks right for 7.5 s and back again while
// slowly coming down: the marks at either end of the clip are nearly at the same place, so only
// a tracker finds it in the middle.
struct Walker {
  static constexpr const char* kX = "100+90*(7.5-abs(t-7.5))";
  static constexpr const char* kY = "150+8*t";

  // The filter graph of the clip: the figure laid over a plain background, with a little grain.
  static std::string graph() {
    const auto plain = [](const char* colour, int w, int h, const char* label) {
      return std::string("color=c=") + colour + ":s=" + std::to_string(w) + "x" +
             std::to_string(h) + ":r=24:d=15[" + label + "];";
    };
    return plain("0x303030", kWidth, kHeight, "bg") +
           plain("0xe8e8e8", kBodyWidth, kBodyHeight, "body") +
           plain("0xe8e8e8", kHeadSide, kHeadSide, "head") + "[bg][body]overlay=x='" + kX +
           "':y='" + kY + "'[walker];[walker][head]overlay=x='" +
           std::to_string((kBodyWidth - kHeadSide) / 2) + "+" + kX + "':y='" + kY + "-" +
           std::to_string(kHeadSide) + "',noise=alls=5:allf=t,format=yuv420p[out]";
  }
  // The body's top-left corner on a clip frame, in whole even pixels as overlay places it on a
  // 4:2:0 picture.
  static std::pair<int, int> corner(int frame) {
    const double t = frame / 24.0;
    return {static_cast<int>(100 + 90 * (7.5 - std::abs(t - 7.5))) & ~1,
            static_cast<int>(150 + 8 * t) & ~1};
  }
  // Left, top, right, bottom of head and body together.
  static std::array<int, 4> box(int frame) {
    const auto [x, y] = corner(frame);
    return {x, y - kHeadSide, x + kBodyWidth, y + kBodyHeight};
  }
  static bool covers(int frame, int px, int py) {
    const auto [x, y] = corner(frame);
    const bool body = px >= x && px < x + kBodyWidth && py >= y && py < y + kBodyHeight;
    const int head_left = x + (kBodyWidth - kHeadSide) / 2;
    const bool head =
        px >= head_left && px < head_left + kHeadSide && py >= y - kHeadSide && py < y;
    return body || head;
  }
};

json mark_on(int frame) {
  const auto [left, top, right, bottom] = Walker::box(frame);
  return {{"frame", frame},
          {"person", 1},
          {"track", 1},
          {"box",
           {double(left) / kWidth, double(top) / kHeight, double(right) / kWidth,
            double(bottom) / kHeight}}};
}

// The clip frame a frame of the 30 fps reference shows.
int source_of(int output) {
  int frame = 0;
  while (frame + 1 < kFrames && ((frame + 1) * 30 + 12) / 24 <= output)
    ++frame;
  return frame;
}

// Every kSampleEvery-th picture of the reference as grey levels, one byte a pixel.
std::string sampled_pictures(const fs::path& depth) {
  media::Command command = media::local_video_command();
  command.args({"-loglevel", "error"})
      .input(depth)
      .args({"-vf", "select=not(mod(n\\," + std::to_string(kSampleEvery) + "))", "-fps_mode",
             "passthrough", "-pix_fmt", "gray", "-f", "rawvideo", "pipe:1"});
  const replacement::RunOutcome out = replacement::ffmpeg_output(command, std::nullopt);
  EXPECT_EQ(out.exit_code, 0) << out.stderr_data;
  return out.stdout_data;
}

// A 15 s 720p clip with one walking figure, marked at its first and last frame, rendered by the
// build's own model through the dispatcher.
class RealDepthRender : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    harness = new Harness;
    harness->render();
  }
  static void TearDownTestSuite() { delete harness; }

  struct Harness {
    Harness() {
      core.platform.resources_dir = built_resources();
      core.platform.cache_dir = core.root() / "cache";
    }
    void render() {
      folder = make_clip_folder(core.root() / "accounts" / session.user_id / "video-replacement",
                                clip_id, kFrames);
      // The encoder's output depends on its thread count; a fixed count gives every machine the
      // same clip.
      run_ffmpeg({"-y", "-filter_complex", Walker::graph(), "-map", "[out]", "-frames:v",
                  std::to_string(kFrames), "-c:v", "libx264", "-threads", "4", "-preset", "fast",
                  "-crf", "16", (folder / "source.mp4").string()});
      outcome = core.call(
          session, "prepare_replacement_video",
          {{"draftId", clip_id},
           {"shots",
            json::array({{{"end", kFrames}, {"marks", {mark_on(0), mark_on(kFrames - 1)}}}})},
           {"personCount", 1},
           {"operationId", operation}});
    }

    ScopedEnv ffmpeg{"FFMPEG_PATH", "/usr/bin/ffmpeg"};
    CommandHarness core;
    Session session = core.open_account();
    std::string clip_id = new_id();
    std::string operation = new_id();
    fs::path folder;
    app::Outcome outcome;
  };
  static inline Harness* harness = nullptr;
  const fs::path& folder() const { return harness->folder; }
};

TEST_F(RealDepthRender, PassesItsChecks) {
  ASSERT_EQ(value_of(harness->outcome), nullptr);
  const auto reference = replacement::inspect_reference(folder() / "depth.mp4", kFrames);
  ASSERT_TRUE(reference);
  EXPECT_EQ(*reference, (replacement::ReferenceVideo{kWidth, kHeight, true}));
  EXPECT_TRUE(fs::is_regular_file(folder() / "depth-mini.mp4"));
}

TEST_F(RealDepthRender, ItsGreyFigureLiesOnTheTrueFigure) {
  ASSERT_EQ(value_of(harness->outcome), nullptr);
  const std::string pictures = sampled_pictures(folder() / "depth.mp4");
  constexpr std::size_t kPicture = std::size_t(kWidth) * kHeight;
  ASSERT_EQ(pictures.size(), kPicture * (450 / kSampleEvery));
  for (std::size_t p = 0; p < pictures.size() / kPicture; ++p) {
    const int output = static_cast<int>(p) * kSampleEvery;
    const int frame = source_of(output);
    SCOPED_TRACE("output frame " + std::to_string(output) + ", clip frame " +
                 std::to_string(frame));
    const auto [left, top, right, bottom] = Walker::box(frame);
    std::size_t both = 0, either = 0;
    int brightest_away = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const int level = static_cast<unsigned char>(pictures[p * kPicture + y * kWidth + x]);
        const bool shown = level > 24;
        const bool truth = Walker::covers(frame, x, y);
        both += shown && truth;
        either += shown || truth;
        const bool near = x >= left - 16 && x < right + 16 && y >= top - 16 && y < bottom + 16;
        if (!near)
          brightest_away = std::max(brightest_away, level);
      }
    }
    EXPECT_GT(double(both) / double(either), 0.7);
    EXPECT_LT(brightest_away, 16);
  }
}

TEST_F(RealDepthRender, TrackPositionsFollowTheFigure) {
  ASSERT_EQ(value_of(harness->outcome), nullptr);
  const json positions = json::parse(*files::read_file(folder() / "track-positions.json"));
  ASSERT_EQ(positions.size(), std::size_t(kFrames));
  for (int frame = 0; frame < kFrames; ++frame) {
    SCOPED_TRACE(frame);
    const replacement::TrackedPosition at =
        replacement::tracked_position_from_json(positions[frame]);
    const auto [left, top, right, bottom] = Walker::box(frame);
    EXPECT_EQ(at.frame, std::uint32_t(frame));
    EXPECT_EQ(at.track, 1u);
    EXPECT_NEAR(at.x, 100.0 * (left + right) / 2 / kWidth, 3);
    EXPECT_NEAR(at.y, 100.0 * (top + bottom) / 2 / kHeight, 3);
  }
}

TEST_F(RealDepthRender, ProgressReachedThePagesStageByStage) {
  ASSERT_EQ(value_of(harness->outcome), nullptr);
  const std::string event = "video-replacement-progress-" + harness->operation;
  std::vector<std::string> stages;
  for (const auto& [name, payload] : harness->core.platform.events) {
    EXPECT_EQ(name, event);
    EXPECT_LE(payload.at("frames"), payload.at("total"));
    const std::string stage = payload.at("stage");
    if (stages.empty() || stages.back() != stage)
      stages.push_back(stage);
  }
  EXPECT_EQ(stages, (std::vector<std::string>{"loading", "tracking", "depth", "encoding"}));
  const ojson& last = harness->core.platform.events.back().second;
  EXPECT_EQ(last, (ojson{{"stage", "encoding"}, {"frames", 450}, {"total", 450}}));
}

}  // namespace
}  // namespace kivo::testkit
