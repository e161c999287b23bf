#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/platform.hpp"
#include "support/json.hpp"

// Running the local model's worker and reading its JSON-lines output.
namespace kivo::replacement {

// One progress record of the worker.
struct Progress {
  std::string stage;
  std::uint32_t frames = 0;
  std::uint32_t total = 0;

  // {"stage","frames","total"} in that order: the event's payload.
  ojson to_json() const;
  bool operator==(const Progress&) const = default;
};

// The line as a progress record: one JSON object with a text `stage` and `frames` and `total`
// that fit 32 unsigned bits. Other keys are ignored; a repeated key makes it no record.
std::optional<Progress> progress_from_line(std::string_view line);

// Runs worker.py in the mode ("analyze" or "render") on the folder, unpacking the runtime first
// when needed. Progress lines go to the pages as the named event when one is given; the last
// status record's `error` text is the message when the worker fails. A silence longer than the
// mode's limit (settings) kills the worker's whole process group. Throws the AppError the user
// sees on any failure.
void run_worker(runtime::Platform& platform, std::string_view mode,
                const std::filesystem::path& folder, const std::optional<std::string>& event);

}  // namespace kivo::replacement
