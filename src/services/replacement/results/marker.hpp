#pragma once

#include <expected>
#include <filesystem>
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

// Removes the marker; one already gone is no failure.
std::expected<void, std::error_code> remove_result_marker(const std::filesystem::path& clip_folder);

// Writes the task's canonical id, without line end, through a temporary file and a rename.
std::expected<void, std::error_code> write_result_marker(const std::filesystem::path& clip_folder,
                                                         const Uuid& task_id);

}  // namespace kivo::replacement
