#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/child_process.hpp"
#include "services/media/concat.hpp"
#include "services/media/ffmpeg.hpp"
#include "services/media/probe.hpp"
#include "testkit/expect_app_error.hpp"
#include "testkit/project_rows.hpp"
#include "testkit/scoped_settings.hpp"
#include "testkit/test_workspace.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using testkit::TestWorkspace;

// FFMPEG_PATH for one test, put back to unset afterwards.
class FfmpegAt {
 public:
  explicit FfmpegAt(const fs::path& program) { ::setenv("FFMPEG_PATH", program.c_str(), 1); }
  ~FfmpegAt() { ::unsetenv("FFMPEG_PATH"); }
};

struct Clip {
  std::string size = "64x48";
  int rate = 10;
  std::optional<int> audio_hz = 44100;  // none: no audio stream
};

fs::path make_clip(const fs::path& file, const Clip& clip) {
  std::vector<std::string> args = {
      "-f", "lavfi", "-i", "testsrc=s=" + clip.size + ":d=1:r=" + std::to_string(clip.rate)};
  if (clip.audio_hz)
    args.insert(args.end(),
                {"-f", "lavfi", "-i", "sine=d=1:sample_rate=" + std::to_string(*clip.audio_hz),
                 "-c:a", "aac", "-shortest"});
  args.insert(args.end(), {"-pix_fmt", "yuv420p", "-c:v", "libx264", file.string()});
  testkit::run_ffmpeg(args);
  return file;
}

media::Probed probe(const fs::path& file) {
  return media::probe("/usr/bin/ffmpeg", file);
}

// A stand-in FFmpeg that refuses every run naming one of the words, and passes on the rest.
fs::path refusing_ffmpeg(const fs::path& dir, const std::vector<std::string>& words) {
  const fs::path script = dir / "ffmpeg";
  std::ofstream out(script);
  out << "#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in";
  for (const auto& word : words)
    out << " " << word << ")";
  out << " echo \"refused $a\" >&2; exit 1;; esac; done\nexec /usr/bin/ffmpeg \"$@\"\n";
  out.close();
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

TEST(FfmpegConcat, RoutesByStreamSignature) {
  TestWorkspace ws;
  FfmpegAt use_ffmpeg("/usr/bin/ffmpeg");
  const fs::path a = make_clip(ws.root() / "a.mp4", {});
  const fs::path b = make_clip(ws.root() / "b.mp4", {});
  const fs::path other_rate = make_clip(ws.root() / "c.mp4", {.audio_hz = 22050});
  const fs::path silent = make_clip(ws.root() / "d.mp4", {.size = "96x48", .audio_hz = {}});
  const fs::path broken = ws.root() / "broken.mp4";
  std::ofstream(broken) << "not a video";

  struct Case {
    std::string_view name;
    std::vector<fs::path> inputs;
    std::string label;
  };
  const Case cases[] = {
      {"one input", {a}, "concat_copy"},
      {"equal signatures", {a, b}, "concat_copy"},
      {"audio rate differs", {a, other_rate}, "concat_normalize"},
      {"one without audio", {a, silent}, "concat_normalize"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path output = ws.root() / "out" / "film.mp4";
    fs::create_directories(output.parent_path());
    EXPECT_EQ(media::concat_mp4s(c.inputs, output), c.label);
    const auto joined = probe(output);
    ASSERT_TRUE(joined.signature);
    EXPECT_TRUE(joined.has_audio);
    EXPECT_EQ(fs::directory_iterator(output.parent_path())->path(), output)
        << "only the film stays behind";
    EXPECT_EQ(std::distance(fs::directory_iterator(output.parent_path()), {}), 1);
    fs::remove(output);
  }

  const fs::path output = ws.root() / "out" / "film.mp4";
  testkit::expect_app_error([&] { media::concat_mp4s({}, output); }, "没有可拼接的视频分段",
                            "error");
  try {
    media::concat_mp4s({a, broken}, output);
    ADD_FAILURE() << "an unreadable input must fail the join";
  } catch (const AppError& e) {
    EXPECT_TRUE(e.message().starts_with("视频规格化失败: ")) << e.message();
    EXPECT_EQ(e.code(), "error");
  }
  EXPECT_FALSE(fs::exists(ws.root() / "out" / "film.norm"));
  EXPECT_FALSE(fs::exists(ws.root() / "out" / "film.concat.txt"));
}

TEST(FfmpegConcat, NormalisedInputWithoutAudioGetsSilentStereo) {
  TestWorkspace ws;
  FfmpegAt use_ffmpeg("/usr/bin/ffmpeg");
  const fs::path with_sound = make_clip(ws.root() / "a.mp4", {.size = "128x96"});
  const fs::path silent = make_clip(ws.root() / "b.mp4", {.audio_hz = {}});
  const fs::path output = ws.root() / "film.mp4";
  ASSERT_EQ(media::concat_mp4s({with_sound, silent}, output), "concat_normalize");
  const auto joined = probe(output);
  ASSERT_TRUE(joined.signature);
  EXPECT_EQ(joined.signature->width, 128u);
  EXPECT_EQ(joined.signature->height, 96u);
  ASSERT_TRUE(joined.signature->audio);
  EXPECT_EQ(joined.signature->audio->hz, "44100");
  EXPECT_EQ(joined.signature->audio->channels, "stereo");
}

TEST(FfmpegConcat, FailedStreamCopyIsRetriedOnceReencoding) {
  TestWorkspace ws;
  const fs::path a = make_clip(ws.root() / "a.mp4", {});
  const fs::path output = ws.root() / "film.mp4";
  {
    FfmpegAt use_ffmpeg(refusing_ffmpeg(ws.root(), {"copy"}));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(media::concat_mp4s({a}, output), "concat_encode");
    const std::string notice = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(notice, "ffmpeg concat -c copy 失败,降级重编码: refused copy\n");
    EXPECT_TRUE(probe(output).signature);
  }
  {
    FfmpegAt use_ffmpeg(refusing_ffmpeg(ws.root(), {"concat"}));
    ::testing::internal::CaptureStderr();
    testkit::expect_app_error([&] { media::concat_mp4s({a}, output); },
                              "视频拼接失败: refused concat", "error");
    ::testing::internal::GetCapturedStderr();
  }
  EXPECT_FALSE(fs::exists(ws.root() / "film.concat.txt"));
}

TEST(FfmpegConcat, MissingProgramIsReported) {
  TestWorkspace ws;
  testkit::ScopedSettings settings;
  settings->ffmpeg.system_program = ws.root() / "not-installed";
  FfmpegAt use_ffmpeg(ws.root() / "nowhere");
  testkit::expect_app_error(
      [&] { media::concat_mp4s({ws.root() / "a.mp4"}, ws.root() / "film.mp4"); },
      "视频合成组件缺失，请重新安装应用", "error");
}

TEST(FfmpegProbe, UnreadablePathGivesNothing) {
  TestWorkspace ws;
  const auto probed = probe(ws.root() / "missing.mp4");
  EXPECT_FALSE(probed.signature);
  EXPECT_FALSE(probed.has_audio);
  const auto not_started = media::probe(ws.root() / "no-ffmpeg", ws.root() / "missing.mp4");
  EXPECT_FALSE(not_started.signature);
}

TEST(FfmpegProbe, OnlyTheMp4FamilyIsOpened) {
  TestWorkspace ws;
  make_clip(ws.root() / "a.mp4", {});
  // A playlist dressed as a video would make FFmpeg open the files it names.
  const fs::path playlist = ws.root() / "playlist.mp4";
  std::ofstream(playlist) << "ffconcat version 1.0\nfile 'a.mp4'\n";
  EXPECT_TRUE(probe(ws.root() / "a.mp4").signature);
  EXPECT_FALSE(probe(playlist).signature);
}

}  // namespace
}  // namespace kivo
