/*
 * Joins short MP4 clips with a real FFmpeg and probes the results. `concat_mp4s` returns the route
 * it took: a stream copy when the signatures are equal, normalising when they differ, or
 * re-encoding after a failed copy. Failures are provoked by pointing `FFMPEG_PATH` at a shell
 * script that refuses, hangs or damages the runs naming certain arguments and hands the others to
 * the real program. The results are probed with the real program by its full path, so the script
 * can't disturb the check. The last tests cover probing alone, one file at a time and many at
 * once.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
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
  // Changes the environment of the whole process, and the destructor unsets the variable instead
  // of restoring an earlier value. Two of these must therefore follow each other, never nest.
  explicit FfmpegAt(const fs::path& program) { ::setenv("FFMPEG_PATH", program.c_str(), 1); }
  ~FfmpegAt() { ::unsetenv("FFMPEG_PATH"); }
};

// Two clips made with the defaults have equal signatures, so a test names just the field that
// should make them differ.
struct Clip {
  std::string size = "64x48";
  int rate = 10;
  std::optional<int> audio_hz = 44100;  // none: no audio stream
  std::string pix_fmt = "yuv420p";      // 4:2:0 takes even sides only
};

fs::path make_clip(const fs::path& file, const Clip& clip) {
  std::vector<std::string> args = {
      "-f", "lavfi", "-i", "testsrc=s=" + clip.size + ":d=1:r=" + std::to_string(clip.rate)};
  // FFmpeg applies options to the next file on its command line, so the audio input has to come
  // before any option meant for the output.
  if (clip.audio_hz)
    args.insert(args.end(),
                {"-f", "lavfi", "-i", "sine=d=1:sample_rate=" + std::to_string(*clip.audio_hz),
                 "-c:a", "aac", "-shortest"});
  args.insert(args.end(), {"-pix_fmt", clip.pix_fmt, "-c:v", "libx264", file.string()});
  testkit::run_ffmpeg(args);
  return file;
}

media::Probed probe(const fs::path& file) {
  return media::probe("/usr/bin/ffmpeg", file);
}

// A stand-in FFmpeg that runs `action` (shell) for every run naming one of the words, and passes
// on the rest.
fs::path ffmpeg_that(const fs::path& dir, const std::vector<std::string>& words,
                     const std::string& action) {
  const fs::path script = dir / "ffmpeg";
  std::ofstream out(script);
  // The words become the patterns of one `case`: `copy` and `23` give `copy|23)`. A pattern has to
  // match a whole argument, so `concat` doesn't match a path such as `film.concat.txt`.
  out << "#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in ";
  for (std::size_t i = 0; i < words.size(); ++i)
    out << (i ? "|" : "") << words[i];
  // `exec` puts the real program in the shell's place with its arguments untouched. The full path
  // keeps the script from finding itself.
  out << ") " << action << ";; esac; done\nexec /usr/bin/ffmpeg \"$@\"\n";
  // Closed before use: this writes out the buffer, and Linux refuses to run a file that is still
  // open for writing.
  out.close();
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

// Refuses the joins that name one of the words; the file checks pass.
fs::path refusing_ffmpeg(const fs::path& dir, const std::vector<std::string>& words) {
  // The word alone isn't enough: the run must also have `concat` as an argument, which leaves
  // probes alone. `$a` is still the word that matched, so the error text tells which one it was.
  return ffmpeg_that(dir, words,
                     "case \" $* \" in *\" concat \"*) echo \"refused $a\" >&2; exit 1;; esac");
}

TEST(FfmpegConcat, RoutesByStreamSignature) {
  TestWorkspace ws;
  FfmpegAt use_ffmpeg("/usr/bin/ffmpeg");
  const fs::path a = make_clip(ws.root() / "a.mp4", {});
  const fs::path b = make_clip(ws.root() / "b.mp4", {});
  const fs::path other_rate = make_clip(ws.root() / "c.mp4", {.audio_hz = 22050});
  // An empty `audio_hz` means no audio stream, so this clip differs from `a` in size as well as in
  // sound.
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
    // The lone entry has to be the film, so the list file and the folder of normalised clips must
    // be gone after a successful join.
    EXPECT_EQ(fs::directory_iterator(output.parent_path())->path(), output)
        << "only the film stays behind";
    EXPECT_EQ(std::distance(fs::directory_iterator(output.parent_path()), {}), 1);
    fs::remove(output);
  }

  const fs::path output = ws.root() / "out" / "film.mp4";
  testkit::expect_app_error([&] { media::concat_mp4s({}, output); }, "没有可拼接的视频分段",
                            "error");
  // Caught by hand since only the start of the message is fixed; the rest is FFmpeg's own text. An
  // unreadable input isn't refused by the probe but sent to normalising, which then fails.
  try {
    media::concat_mp4s({a, broken}, output);
    ADD_FAILURE() << "an unreadable input must fail the join";
  } catch (const AppError& e) {
    EXPECT_TRUE(e.message().starts_with("视频规格化失败: ")) << e.message();
    EXPECT_EQ(e.code(), "error");
  }
  // Both names come from the output, `film.mp4`. A failed join has to clean them up just as a
  // successful one does.
  EXPECT_FALSE(fs::exists(ws.root() / "out" / "film.norm"));
  EXPECT_FALSE(fs::exists(ws.root() / "out" / "film.concat.txt"));
}

TEST(FfmpegConcat, OddSizedLargestInputIsNormalisedToEvenSides) {
  TestWorkspace ws;
  FfmpegAt use_ffmpeg("/usr/bin/ffmpeg");
  // Needs 4:4:4 pixels, because 4:2:0 can't hold odd sides.
  const fs::path odd = make_clip(ws.root() / "odd.mp4", {.size = "1281x721", .pix_fmt = "yuv444p"});
  const fs::path small = make_clip(ws.root() / "small.mp4", {});
  const fs::path output = ws.root() / "film.mp4";
  ASSERT_EQ(media::concat_mp4s({odd, small}, output), "concat_normalize");
  const auto joined = probe(output);
  ASSERT_TRUE(joined.signature);
  // The larger input sets the frame, and each odd side goes up to the next even number: 1281 to
  // 1282 and 721 to 722.
  EXPECT_EQ(joined.signature->width, 1282u);
  EXPECT_EQ(joined.signature->height, 722u);
}

// The working folder for one test, put back afterwards.
class InFolder {
 public:
  // The working folder belongs to the whole process, so the old one is remembered before the
  // change.
  explicit InFolder(const fs::path& folder) : previous_(fs::current_path()) {
    fs::current_path(folder);
  }
  ~InFolder() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

TEST(FfmpegConcat, RelativePathsJoinOnBothRoutes) {
  TestWorkspace ws;
  FfmpegAt use_ffmpeg("/usr/bin/ffmpeg");
  make_clip(ws.root() / "a.mp4", {});
  make_clip(ws.root() / "b.mp4", {});
  make_clip(ws.root() / "c.mp4", {.size = "96x48"});
  fs::create_directories(ws.root() / "out");
  // Declared after `ws`, so the process has left the folder before the workspace goes.
  InFolder inside(ws.root());
  struct Case {
    std::string_view name;
    std::vector<fs::path> inputs;
    std::string label;
  };
  // FFmpeg resolves relative names in a concat list against the folder of the list, not the
  // working folder. The list lies beside the film in `out`, so a plain `a.mp4` in it would be
  // looked for in `out` and not found.
  const Case cases[] = {
      {"stream copy", {"a.mp4", "b.mp4"}, "concat_copy"},
      {"normalised", {"a.mp4", "c.mp4"}, "concat_normalize"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path output = fs::path("out") / "film.mp4";
    EXPECT_EQ(media::concat_mp4s(c.inputs, output), c.label);
    EXPECT_TRUE(probe(output).signature);
    fs::remove(output);
  }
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
  // FFmpeg's sine source is mono, so the stereo comes from normalising and not from the clip that
  // had sound.
  EXPECT_EQ(joined.signature->audio->hz, "44100");
  EXPECT_EQ(joined.signature->audio->channels, "stereo");
}

TEST(FfmpegConcat, FailedStreamCopyIsRetriedOnceReencoding) {
  TestWorkspace ws;
  const fs::path a = make_clip(ws.root() / "a.mp4", {});
  const fs::path output = ws.root() / "film.mp4";
  {
    // Only the stream copy has `copy` as an argument, so the re-encoding retry gets through.
    FfmpegAt use_ffmpeg(refusing_ffmpeg(ws.root(), {"copy"}));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(media::concat_mp4s({a}, output), "concat_encode");
    const std::string notice = ::testing::internal::GetCapturedStderr();
    // The notice ends with what the script wrote to its error output, so FFmpeg's own reason isn't
    // lost when the join falls back.
    EXPECT_EQ(notice, "ffmpeg concat -c copy 失败,降级重编码: refused copy\n");
    EXPECT_TRUE(probe(output).signature);
  }
  {
    // Both the copy and the retry name `concat`, so both are refused, and the user sees the error
    // instead of a further attempt.
    FfmpegAt use_ffmpeg(refusing_ffmpeg(ws.root(), {"concat"}));
    ::testing::internal::CaptureStderr();
    testkit::expect_app_error([&] { media::concat_mp4s({a}, output); },
                              "视频拼接失败: refused concat", "error");
    ::testing::internal::GetCapturedStderr();
  }
  EXPECT_FALSE(fs::exists(ws.root() / "film.concat.txt"));
}

// A hung FFmpeg ends the join once its runs have had their time, on every route; the probes
// have a limit of their own. The runs before the hung one are real, so the limits leave them
// room on a busy machine.
TEST(FfmpegConcat, HungRunsAreKilledPastTheirLimit) {
  TestWorkspace ws;
  testkit::ScopedSettings settings;
  // With nothing added per second of film, the limit stays at two seconds whatever the clips'
  // length.
  settings->ffmpeg.join_base_limit = std::chrono::seconds(2);
  settings->ffmpeg.join_limit_per_second = std::chrono::milliseconds(0);
  settings->ffmpeg.probe_limit = std::chrono::seconds(2);
  const fs::path a = make_clip(ws.root() / "a.mp4", {});
  const fs::path b = make_clip(ws.root() / "b.mp4", {});
  const fs::path silent = make_clip(ws.root() / "silent.mp4", {.audio_hz = {}});
  // `exec` makes the sleeper the very process that gets killed; as a child of the shell it could
  // live on.
  const std::string hang = "exec sleep 60";
  struct Case {
    std::string_view name;
    std::vector<std::string> words;
    std::string action;
    std::vector<fs::path> inputs;
    const char* message;
  };
  // In the third case the copy fails at once and the run naming `23` hangs. In the last one the
  // probes hang as well and give no signatures, so even equal clips go to normalising, which
  // explains its message.
  const Case cases[] = {
      {"the stream copy", {"copy"}, hang, {a, b}, "视频拼接超时，请检查视频分段后重试"},
      {"a normalising run",
       {"anullsrc=r=44100:cl=stereo"},
       hang,
       {a, silent},
       "视频规格化超时，请检查视频分段后重试"},
      // The re-encoding join comes only after a stream copy that failed.
      {"the re-encoding join",
       {"copy", "23"},
       "[ \"$a\" = copy ] && exit 1; " + hang,
       {a, b},
       "视频拼接超时，请检查视频分段后重试"},
      {"every run, the probes too",
       {"-hide_banner", "-y"},
       hang,
       {a, b},
       "视频规格化超时，请检查视频分段后重试"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder for each case keeps the scripts apart, as they all bear the name `ffmpeg`, and lets
    // the leftovers be checked one case at a time.
    const fs::path dir = ws.root() / std::string(c.name);
    fs::create_directories(dir);
    FfmpegAt use_ffmpeg(ffmpeg_that(dir, c.words, c.action));
    const auto started = std::chrono::steady_clock::now();
    ::testing::internal::CaptureStderr();
    testkit::expect_app_error([&] { media::concat_mp4s(c.inputs, dir / "film.mp4"); }, c.message,
                              "error");
    ::testing::internal::GetCapturedStderr();
    // Well below the 60 seconds of the sleep, so a join that merely waited for it to end would
    // fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_FALSE(fs::exists(dir / "film.concat.txt"));
    EXPECT_FALSE(fs::exists(dir / "film.norm"));
  }
}

// The stream copy here ends well and leaves half a film, as a full disk can.
TEST(FfmpegConcat, AFilmThatDoesNotReadIsRefused) {
  TestWorkspace ws;
  const fs::path a = make_clip(ws.root() / "a.mp4", {});
  // The empty loop leaves the last argument, the output path, in `out`. The real join then runs,
  // its film is cut to 2000 bytes and the script reports success, so only reading the film
  // afterwards can reveal the damage.
  FfmpegAt use_ffmpeg(ffmpeg_that(ws.root(), {"concat"},
                                  "for out; do :; done; /usr/bin/ffmpeg \"$@\" || exit 1; "
                                  "truncate -s 2000 \"$out\"; exit 0"));
  testkit::expect_app_error(
      [&] {
        media::concat_mp4s({a, a}, ws.root() / "film.mp4");
      },
      "合成的视频无法读取，请检查磁盘空间后重试", "error");
}

TEST(FfmpegConcat, MissingProgramIsReported) {
  TestWorkspace ws;
  testkit::ScopedSettings settings;
  // The fallback program has to be missing as well, or an installed FFmpeg could step in for the
  // bad `FFMPEG_PATH`. The input doesn't exist either, yet the missing program is what gets
  // reported.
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
  // A program that can't be started gives an empty answer, not an exception, the same as a file
  // that can't be read.
  const auto not_started = media::probe(ws.root() / "no-ffmpeg", ws.root() / "missing.mp4");
  EXPECT_FALSE(not_started.signature);
}

TEST(FfmpegProbe, ProbingAllAtOnceAnswersAsOneByOne) {
  TestWorkspace ws;
  const fs::path a = make_clip(ws.root() / "a.mp4", {});
  const fs::path silent = make_clip(ws.root() / "silent.mp4", {.size = "96x48", .audio_hz = {}});
  const fs::path other_rate = make_clip(ws.root() / "c.mp4", {.rate = 25, .audio_hz = 22050});
  const fs::path broken = ws.root() / "broken.mp4";
  std::ofstream(broken) << "not a video";
  const fs::path missing = ws.root() / "missing.mp4";
  std::vector<fs::path> many;
  // Of the 20 entries, 3, 10 and 17 are broken; of the others, odd ones are silent and even ones
  // have sound. Neighbours thus differ, and an answer shifted by one place would be noticed.
  for (int i = 0; i < 20; ++i)
    many.push_back(i % 7 == 3 ? broken : (i % 2 ? silent : a));

  struct Case {
    std::string_view name;
    std::vector<fs::path> inputs;
  };
  const Case cases[] = {
      {"one", {a}},
      {"mixed signatures", {a, silent, other_rate, a}},
      {"unreadable first", {broken, a, silent}},
      {"unreadable in the middle", {a, broken, missing, other_rate}},
      {"unreadable last", {a, silent, missing}},
      {"more than one run holds, with unreadable ones between", many},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto together = media::probe_all("/usr/bin/ffmpeg", c.inputs);
    // One answer for each input, at the same index. An unreadable file must keep its place with an
    // empty answer, or those after it would be given to the wrong files.
    ASSERT_EQ(together.size(), c.inputs.size());
    for (std::size_t i = 0; i < c.inputs.size(); ++i) {
      SCOPED_TRACE(i);
      const auto alone = probe(c.inputs[i]);
      EXPECT_EQ(together[i].signature, alone.signature);
      EXPECT_EQ(together[i].has_audio, alone.has_audio);
    }
  }
  // Even when nothing could be started, the result has one empty entry for each input, so callers
  // can index it without a check.
  const auto not_started = media::probe_all(ws.root() / "no-ffmpeg", {a, silent});
  ASSERT_EQ(not_started.size(), 2u);
  EXPECT_FALSE(not_started[0].signature || not_started[1].signature);
}

TEST(FfmpegProbe, OnlyTheMp4FamilyIsOpened) {
  TestWorkspace ws;
  make_clip(ws.root() / "a.mp4", {});
  // A playlist dressed as a video would make FFmpeg open the files it names.
  const fs::path playlist = ws.root() / "playlist.mp4";
  // The file it names exists beside it and can be read, so FFmpeg would find a signature if it
  // were allowed to follow the list.
  std::ofstream(playlist) << "ffconcat version 1.0\nfile 'a.mp4'\n";
  EXPECT_TRUE(probe(ws.root() / "a.mp4").signature);
  EXPECT_FALSE(probe(playlist).signature);
}

}  // namespace
}  // namespace kivo
