/*
 * Feeds parse_probe text in the form FFmpeg prints about its inputs and checks the video
 * signature, the audio flag and the duration read from it. The three are found separately, so one
 * can be present without the others. A signature needs a size and a frame rate, while the audio
 * details inside it may stay empty. The fixed lines at the top are combined into most of the
 * longer inputs.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "services/media/probe.hpp"

namespace kivo {
namespace {

using media::AudioSig;
using media::Signature;

// The tag 0x31637661 has an "x" between digits, just as a size does, and comes before the real
// 1280x720.
constexpr std::string_view kUsualVideo =
    "  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), "
    "yuv420p(tv, bt709, progressive), 1280x720 [SAR 1:1 DAR 16:9], 2000 kb/s, 29.97 fps, "
    "29.97 tbr, 90k tbn (default)";
constexpr std::string_view kStereoAudio =
    "  Stream #0:1[0x2](und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, stereo, fltp, "
    "128 kb/s (default)";

// The pixel format is the text up to the next comma, which falls inside the brackets: "yuv420p(tv,
// bt709, progressive)" gives "yuv420p(tv".
Signature usual_signature(std::optional<AudioSig> audio) {
  return Signature{.vcodec = "h264",
                   .pix_fmt = "yuv420p(tv",
                   .fps = "29.97",
                   .sar = "1:1",
                   .audio = std::move(audio),
                   .width = 1280,
                   .height = 720};
}

struct ProbeCase {
  std::string_view name;
  std::string text;
  std::optional<Signature> signature;
  bool has_audio;
};

TEST(ParseProbe, Cases) {
  const AudioSig aac{"aac", "44100", "stereo"};
  // A missing aspect ratio is taken as 1:1, but a missing size or frame rate leaves no signature,
  // and a "tbr" value does not stand in for "fps". Only the first video stream is read, so a cover
  // picture without a frame rate hides the complete stream after it.
  const ProbeCase cases[] = {
      {"usual video and stereo audio", std::string(kUsualVideo) + "\n" + std::string(kStereoAudio),
       usual_signature(aac), true},
      {"line ends with carriage returns",
       "Input #0\r\n" + std::string(kUsualVideo) + "\r\n" + std::string(kStereoAudio) + "\r\n",
       usual_signature(aac), true},
      {"surround layout leaves audio unread",
       std::string(kUsualVideo) + "\n  Stream #0:1: Audio: aac (LC), 48000 Hz, 5.1, fltp",
       usual_signature(std::nullopt), true},
      {"no audio line", std::string(kUsualVideo), usual_signature(std::nullopt), false},
      {"no sample aspect ratio", "  Stream #0:0: Video: vp9, yuv420p, 640x360, 25 fps, 25 tbr",
       Signature{"vp9", "yuv420p", "25", "1:1", std::nullopt, 640, 360}, false},
      {"no frame rate", "  Stream #0:0: Video: h264, yuv420p, 640x360 [SAR 1:1 DAR 16:9], 25 tbr",
       std::nullopt, false},
      {"audio without video", std::string(kStereoAudio), std::nullopt, true},
      {"hexadecimal tag is no size",
       "  Stream #0:0: Video: h264 (avc1 / 0x31637661), yuv420p, 25 fps", std::nullopt, false},
      {"first of two video streams",
       "  Stream #0:0: Video: mjpeg (Baseline), yuvj420p(pc, bt470bg/unknown/unknown), 300x300 "
       "[SAR 2:3 DAR 1:1], 90k tbr, 90k tbn (attached pic)\n" +
           std::string(kUsualVideo),
       std::nullopt, false},
      {"nothing at all", "", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto probed = media::parse_probe(c.text);
    EXPECT_EQ(probed.signature, c.signature);
    // Checked apart from the signature, because the flag is also true when the audio details could
    // not be read or there is no video.
    EXPECT_EQ(probed.has_audio, c.has_audio);
  }
}

TEST(ParseProbe, AttachedPictureListedFirstIsTheOneRead) {
  const auto probed = media::parse_probe(
      "  Stream #0:0: Video: png, rgb24(pc), 300x300 [SAR 2:3 DAR 1:1], 1 fps, 90k tbn\n" +
      std::string(kUsualVideo));
  // Unlike the picture in the table above, this one has a frame rate and so gives a full
  // signature. The assertion stops the test here if it is missing, since the lines below
  // dereference it.
  ASSERT_TRUE(probed.signature);
  EXPECT_EQ(probed.signature->vcodec, "png");
  EXPECT_EQ(probed.signature->width, 300u);
  EXPECT_EQ(probed.signature->sar, "2:3");
  EXPECT_EQ(probed.signature->fps, "1");
}

TEST(ParseProbe, Duration) {
  struct Case {
    std::string_view name;
    std::string text;
    std::optional<double> seconds;
  };
  // 01:02:03.50 is 3600 + 120 + 3.5 seconds. In the row with "Duration:" inside the file name, a
  // search that ignored line starts would read 9 minutes, or 540 seconds, instead of 1.
  const Case cases[] = {
      {"hours, minutes and fractions",
       "Input #0, mov,mp4, from 'a.mp4':\n  Duration: 01:02:03.50, start: 0.000000, bitrate: 1 "
       "kb/s",
       3723.5},
      {"whole seconds", "  Duration: 00:00:15, start: 0.000000", 15.0},
      {"unknown length", "  Duration: N/A, start: 0.000000, bitrate: N/A", std::nullopt},
      {"only at the start of a line counts",
       "Input #0, mov,mp4, from 'x  Duration: 00:09:00.00.mp4':\n  Duration: 00:00:01.00", 1.0},
      {"none printed", std::string(kUsualVideo), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing doubles exactly works here because 3723.5, 15 and 1 have exact binary forms.
    EXPECT_EQ(media::parse_probe(c.text).duration, c.seconds);
  }
}

}  // namespace
}  // namespace kivo
