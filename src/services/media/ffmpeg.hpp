#pragma once

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/child_process.hpp"

namespace kivo::media {

// What every input must pass: local files and pipes only, the MP4 family of containers only,
// frames of at most 4096 × 4096 pixels.
inline constexpr std::string_view kAllowedInputFormats = "mov,mp4,m4a,3gp,3g2,mj2";
inline constexpr std::string_view kInputSafetyOptions[] = {
    "-protocol_whitelist", "file,pipe",   "-format_whitelist",
    kAllowedInputFormats,  "-max_pixels", "16777216",
};

// An FFmpeg command line being built. FFmpeg applies input options to the next "-i" only, so
// input() writes the safety options in front of every input it adds: written once, they would
// leave a second input unchecked. Inputs must therefore go through input(), never arg().
class Command {
 public:
  explicit Command(std::filesystem::path program) : program_(std::move(program)) {}

  Command& input(const std::filesystem::path& file);
  // A list file of the concat demuxer as the input. The files it names are opened under the
  // same checks, so only the demuxer itself is added to the allowed formats.
  Command& concat_input(const std::filesystem::path& list_file);
  Command& arg(std::string value);
  Command& args(std::initializer_list<std::string_view> values);
  // The child is killed when its handle is dropped before it ended.
  Command& kill_on_drop();

  const std::filesystem::path& program() const { return program_; }
  const std::vector<std::string>& arguments() const { return arguments_; }
  runtime::ChildOptions child_options() const;

 private:
  std::filesystem::path program_;
  std::vector<std::string> arguments_;
  bool kill_on_drop_ = false;

  void add_input(const std::filesystem::path& file, std::string_view formats);
};

// The choice behind ffmpeg_path, from the value of FFMPEG_PATH (none when unset) and the folder
// of the running executable (none when unknown). Always gives a path, tested or not.
std::filesystem::path choose_ffmpeg(std::optional<std::string_view> env_value,
                                    const std::optional<std::filesystem::path>& executable_dir);

// FFMPEG_PATH when it names a file, else "ffmpeg" beside the executable, else where the system
// installs it (/usr/bin/ffmpeg), untested. Read afresh on every call; the path may name no file,
// so callers test it with files::is_existing_file.
std::filesystem::path ffmpeg_path();

// The command of the video-replacement runs: FFmpeg with "-hide_banner" and "-nostdin", killed
// when dropped. Throws AppError when there is no FFmpeg.
Command local_video_command();

// The last max_scalars characters of FFmpeg's output (all of it when shorter), trimmed.
std::string tail(std::string_view text, std::size_t max_scalars);

}  // namespace kivo::media
