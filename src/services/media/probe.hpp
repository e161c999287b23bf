#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::media {

struct AudioSig {
  std::string codec;
  std::string hz;
  std::string channels;  // "mono", "stereo" or "N channels"

  bool operator==(const AudioSig&) const = default;
};

// What must match for two files to be joined by stream copy. Texts stay as FFmpeg printed them.
struct Signature {
  std::string vcodec;
  std::string pix_fmt;
  std::string fps;
  std::string sar;
  std::optional<AudioSig> audio;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const Signature&) const = default;
};

struct Probed {
  // None when the stream description could not be read completely.
  std::optional<Signature> signature;
  // An audio stream is listed, whether or not its values could be read.
  bool has_audio = false;
  // The length FFmpeg printed, in seconds; none when it printed none.
  std::optional<double> duration;
};

// Reads the stream description FFmpeg prints on standard error for its input.
Probed parse_probe(std::string_view stderr_text);

// Runs FFmpeg on the file without an output and parses what it prints. Never fails: a file
// FFmpeg cannot read, a program that does not start, or one that outlasts the probe limit,
// gives no signature.
Probed probe(const std::filesystem::path& program, const std::filesystem::path& media);

// probe for each file, with the same answers, from few FFmpeg runs: each run opens a batch of
// files and prints every one's description under its "Input #" line. FFmpeg stops at a file it
// cannot open, so that file is probed alone and the batch goes on after it.
std::vector<Probed> probe_all(const std::filesystem::path& program,
                              const std::vector<std::filesystem::path>& media);

// What probe answers, when FFmpeg reads every packet of the file to its end within the limit;
// none otherwise: a file cut short keeps its header but not its last packets. Reads without
// decoding.
std::optional<Probed> read_through(const std::filesystem::path& program,
                                   const std::filesystem::path& media,
                                   std::chrono::milliseconds limit);

}  // namespace kivo::media
