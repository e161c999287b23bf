/*
 * Makes small test videos by assembling an ffmpeg command line, and measures files by running
 * ffprobe and parsing what it prints. make_video() lists the inputs first, then the stream
 * mapping, then the encoding options and the output path, because ffmpeg applies options to the
 * file that follows them. A failed ffmpeg run throws, whereas the probes return nullopt when
 * ffprobe cannot start or fails.
 */
#include "testkit/lavfi_video.hpp"

#include <sstream>

#include "runtime/child_process.hpp"
#include "support/json.hpp"
#include "testkit/project_rows.hpp"

namespace kivo::testkit {

void make_video(const std::filesystem::path& file, const LavfiVideo& video) {
  const std::string size = std::to_string(video.width) + "x" + std::to_string(video.height);
  const std::string rate = std::to_string(video.fps);
  // Describes one plain-coloured source; with the default size and rate, two seconds of grey
  // become "color=c=0x303030:s=320x180:r=30:d=2.000000".
  const auto scene = [&](const std::string& colour, double seconds) {
    return "color=c=" + colour + ":s=" + size + ":r=" + rate + ":d=" + std::to_string(seconds);
  };
  std::vector<std::string> args;
  // The two scenes add up to the full length: 6 seconds cut at 2 gives scenes of 2 and 4 seconds.
  // The cut has to lie between zero and the total length.
  if (video.cut_at) {
    args = {"-f", "lavfi", "-i", scene("0x303030", *video.cut_at),
            "-f", "lavfi", "-i", scene("0x306030", video.seconds - *video.cut_at)};
  } else {
    args = {"-f", "lavfi", "-i",
            "testsrc=s=" + size + ":r=" + rate + ":d=" + std::to_string(video.seconds)};
  }
  // Inputs are numbered in the order given. Two scenes occupy 0 and 1, which puts the sound at 2;
  // the single test pattern leaves it at 1.
  const std::string sound_input = video.cut_at ? "2:a" : "1:a";
  if (video.sound) {
    args.insert(args.end(),
                {"-f", "lavfi", "-i",
                 "sine=frequency=440:sample_rate=44100:d=" + std::to_string(video.seconds)});
  }
  // An explicit -map turns off ffmpeg's automatic stream choice, so the picture is mapped here and
  // the sound needs its own -map below.
  if (video.cut_at)
    args.insert(args.end(), {"-filter_complex", "[0:v][1:v]concat=n=2:v=1:a=0[v]", "-map", "[v]"});
  else
    args.insert(args.end(), {"-map", "0:v"});
  if (video.sound)
    args.insert(args.end(), {"-map", sound_input, "-c:a", "aac"});
  for (const std::string& tag : video.metadata)
    args.insert(args.end(), {"-metadata", tag});
  // The yuv420p format halves the colour planes both ways, so width and height must be even for
  // libx264.
  args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                           "-movflags", "+faststart", "-f", video.format, file.string()});
  std::filesystem::create_directories(file.parent_path());
  run_ffmpeg(args);
}

std::optional<VideoFacts> probe_video(const std::filesystem::path& file) {
  runtime::ChildOptions options;
  options.program = "/usr/bin/ffprobe";
  options.args = {"-v",
                  "error",
                  "-count_packets",
                  "-select_streams",
                  "v:0",
                  "-show_entries",
                  "stream=width,height,nb_read_packets,r_frame_rate",
                  "-of",
                  "json",
                  file.string()};
  auto child = runtime::ChildProcess::spawn(options);
  if (!child)
    return std::nullopt;
  const auto& result = child->wait();
  const auto answer = parse_json(result.stdout_data);
  // A file without a video stream can still probe successfully with an empty list, which counts as
  // no facts.
  if (!result.succeeded() || !answer || !answer->contains("streams") ||
      (*answer)["streams"].empty())
    return std::nullopt;
  const json& stream = (*answer)["streams"][0];
  // ffprobe writes the packet count as a JSON string, unlike width and height, hence the
  // conversion from text.
  return VideoFacts{stream.value("width", 0u), stream.value("height", 0u),
                    std::stoull(stream.value("nb_read_packets", std::string("0"))),
                    stream.value("r_frame_rate", std::string())};
}

std::optional<double> probe_sound_seconds(const std::filesystem::path& file) {
  runtime::ChildOptions options;
  options.program = "/usr/bin/ffprobe";
  // The p=0 option drops the section name, leaving lines of start time and duration such as
  // "5.5,0.25".
  options.args = {"-v",  "error",         "-select_streams",
                  "a:0", "-show_entries", "packet=pts_time,duration_time",
                  "-of", "csv=p=0",       file.string()};
  auto child = runtime::ChildProcess::spawn(options);
  if (!child)
    return std::nullopt;
  const auto& result = child->wait();
  if (!result.succeeded())
    return std::nullopt;
  // The end of the last packet.
  std::optional<double> end;
  std::istringstream lines(result.stdout_data);
  for (std::string line; std::getline(lines, line);) {
    const auto comma = line.find(',');
    if (comma == std::string::npos)
      continue;
    // Each packet overwrites the last, so the final line decides: "5.5,0.25" gives 5.75. With no
    // packet lines the result stays empty.
    end = std::stod(line.substr(0, comma)) + std::stod(line.substr(comma + 1));
  }
  return end;
}

}  // namespace kivo::testkit
