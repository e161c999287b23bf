#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "services/media/ffmpeg.hpp"
#include "state/workspace.hpp"

// Single frames of a clip's working form as JPEG pictures.
namespace kivo::replacement {

// The run that takes one frame: a seek to its whole second before the input opens, then the
// frame counted on within that second (exact at the working form's constant 24 fps), at most 960
// pixels wide.
media::Command frame_command(const std::filesystem::path& source, std::uint32_t frame);

// The frame's JPEG bytes. Throws "无法读取所选画面，请选择其它帧" when FFmpeg gives no picture,
// and the errors of the run.
std::string frame_jpeg(const std::filesystem::path& source, std::uint32_t frame);

// replacement_frame: one frame of an imported clip for the marking screen. Takes no lock: a clip
// folder only ever appears whole.
std::string replacement_frame(const Workspace& workspace, std::string_view clip_id,
                              std::uint32_t frame);

}  // namespace kivo::replacement
