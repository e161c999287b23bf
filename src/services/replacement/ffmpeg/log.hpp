#pragma once

#include <optional>
#include <string_view>

// What FFmpeg reports about its input on stderr, read only from the lines FFmpeg writes itself.
// A file name or a metadata tag can carry any text, "Duration: 00:09:00.00" too; FFmpeg prints
// such texts only inside its "Input #0, …, from '…':" line or as indented tag lines, so the lines
// read here must begin exactly as FFmpeg begins its own, and the callers probe through a name
// of their own (a name with a line break would still make a line of its own).
namespace kivo::replacement {

// The duration in seconds of "  Duration: h:m:s.f, …", the first such line; none when that line
// says N/A or there is none.
std::optional<double> duration_from_ffmpeg(std::string_view log);

// Whether an input stream line "  Stream #0:1[0x2](und): Audio: …" is present.
bool reports_audio_stream(std::string_view log);

}  // namespace kivo::replacement
