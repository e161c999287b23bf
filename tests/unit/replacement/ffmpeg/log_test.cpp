/*
 * Checks that the duration and the presence of sound are taken from the lines FFmpeg writes
 * itself, not from file names or tags that contain the same words. report() builds a log with such
 * look-alikes around the real lines, and the tests pass it, or short hand-written lines, to
 * duration_from_ffmpeg and reports_audio_stream. The real lines stand out by their indentation of
 * exactly two spaces.
 */
#include "services/replacement/ffmpeg/log.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kivo::replacement {
namespace {

// FFmpeg's report of one input, as `ffmpeg -hide_banner -i FILE` prints it, with a title tag
// that spans lines.
std::string report(std::string_view file, std::string_view duration, bool sound = true) {
  // The false durations are 10, 20 and 30 minutes, so a wrong match shows in the result which line
  // was taken.
  std::string text = "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from '" + std::string(file) +
                     "':\n"
                     "  Metadata:\n"
                     "    major_brand     : isom\n"
                     "    title           : x\n"
                     "                    :   Duration: 00:10:00.00, start\n"
                     "                    :     Stream #0:5: Audio: fake\n"
                     "    comment         : Duration: 00:20:00.00\n"
                     "  Duration: " +
                     std::string(duration) +
                     ", start: 0.000000, bitrate: 124 kb/s\n"
                     "  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p, "
                     "320x240 [SAR 1:1 DAR 4:3], 41 kb/s, 30 fps, 30 tbr, 15360 tbn (default)\n"
                     "    Metadata:\n"
                     "      handler_name    : Duration: 00:30:00.00 Audio: \n";
  // Without sound the log still has "Audio:" in the title and handler_name tags, so a plain search
  // for the word would report a stream.
  if (sound)
    text +=
        "  Stream #0:1[0x2](und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, mono, fltp, 69 "
        "kb/s (default)\n";
  return text + "At least one output file must be specified\n";
}

TEST(FfmpegLog, DurationComesFromFfmpegsOwnLineOnly) {
  struct Case {
    const char* name;
    std::string log;
    std::optional<double> seconds;
  };
  // 01:02:03.50 is 3600 + 120 + 3.5 = 3723.5 seconds. The fraction is required, "N/A" gives no
  // value, and one or three spaces of indentation are not accepted.
  const Case cases[] = {
      {"five seconds", report("a.mp4", "00:00:05.00"), 5.0},
      {"just below five", report("a.mp4", "00:00:04.99"), 4.99},
      {"hours and minutes", report("a.mp4", "01:02:03.50"), 3723.5},
      {"not available", report("a.mp4", "N/A"), std::nullopt},
      {"seconds without a fraction", report("a.mp4", "00:00:05"), std::nullopt},
      {"a file name with a duration in it", report("odd Duration: 00:00:09.00.mp4", "00:00:03.00"),
       3.0},
      {"tags only", "    title           : Duration: 00:00:09.00\n", std::nullopt},
      {"line ends with CR LF", "  Duration: 00:00:07.25, start: 0\r\n", 7.25},
      {"indented differently", "   Duration: 00:00:07.25\n Duration: 00:00:07.25\n", std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(duration_from_ffmpeg(c.log), c.seconds);
  }
}

TEST(FfmpegLog, AudioComesFromStreamLinesOnly) {
  struct Case {
    const char* name;
    std::string log;
    bool audio;
  };
  // The id and language after the stream number may be missing. The last row has the right words
  // but four spaces of indentation, as FFmpeg prints output streams, and must not count.
  const Case cases[] = {
      {"with sound", report("a.mp4", "00:00:05.00"), true},
      {"silent, with tags and a name that mention audio",
       report("Stream #0:1: Audio: x.mp4", "00:00:05.00", false), false},
      {"stream without id or language", "  Stream #0:1: Audio: aac, 48000 Hz\n", true},
      {"a video stream", "  Stream #0:0(eng): Video: h264, yuv420p, 320x240\n", false},
      {"an output stream", "    Stream #0:0: Audio: aac\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reports_audio_stream(c.log), c.audio);
  }
}

}  // namespace
}  // namespace kivo::replacement
