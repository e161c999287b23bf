#include "testkit/lavfi_video.hpp"

#include "testkit/project_rows.hpp"

namespace kivo::testkit {

void make_video(const std::filesystem::path& file, const LavfiVideo& video) {
  const std::string size = std::to_string(video.width) + "x" + std::to_string(video.height);
  const std::string rate = std::to_string(video.fps);
  const auto scene = [&](const std::string& colour, double seconds) {
    return "color=c=" + colour + ":s=" + size + ":r=" + rate + ":d=" + std::to_string(seconds);
  };
  std::vector<std::string> args;
  if (video.cut_at) {
    args = {"-f", "lavfi", "-i", scene("0x303030", *video.cut_at),
            "-f", "lavfi", "-i", scene("0x306030", video.seconds - *video.cut_at)};
  } else {
    args = {"-f", "lavfi", "-i",
            "testsrc=s=" + size + ":r=" + rate + ":d=" + std::to_string(video.seconds)};
  }
  const std::string sound_input = video.cut_at ? "2:a" : "1:a";
  if (video.sound) {
    args.insert(args.end(),
                {"-f", "lavfi", "-i",
                 "sine=frequency=440:sample_rate=44100:d=" + std::to_string(video.seconds)});
  }
  if (video.cut_at)
    args.insert(args.end(), {"-filter_complex", "[0:v][1:v]concat=n=2:v=1:a=0[v]", "-map", "[v]"});
  else
    args.insert(args.end(), {"-map", "0:v"});
  if (video.sound)
    args.insert(args.end(), {"-map", sound_input, "-c:a", "aac"});
  for (const std::string& tag : video.metadata)
    args.insert(args.end(), {"-metadata", tag});
  args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                           "-movflags", "+faststart", "-f", video.format, file.string()});
  std::filesystem::create_directories(file.parent_path());
  run_ffmpeg(args);
}

}  // namespace kivo::testkit
