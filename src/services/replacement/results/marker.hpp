#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "support/ids.hpp"

// "result-task" beside "result.mp4": the id of the cloud task whose video the result holds.
// While a new result is moved into place the marker is absent, so no reader ever pairs a result
// with the task of another.
namespace kivo::replacement {

// The marker's whole text; none when it is missing or cannot be read.
std::optional<std::string> read_result_marker(const std::filesystem::path& clip_folder);

// Whether the marker names exactly this task: its canonical text, byte for byte.
bool marks_task(const std::filesystem::path& clip_folder, const Uuid& task_id);

// Moves a file onto another's name, replacing it.
using MoveFile =
    std::function<std::error_code(const std::filesystem::path&, const std::filesystem::path&)>;
std::error_code rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves `working` onto "result.mp4" with the marker absent meanwhile, then marks the task. When
// the move fails the earlier result stays, and so does the marker that vouches for it. The
// marker holds the task's canonical id, without line end, written through a temporary file.
std::expected<void, std::error_code> place_result(const std::filesystem::path& clip_folder,
                                                  const std::filesystem::path& working,
                                                  const Uuid& task_id,
                                                  const MoveFile& move = rename_file);

}  // namespace kivo::replacement
