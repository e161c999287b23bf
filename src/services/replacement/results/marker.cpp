/*
 * Keeps a result file and the marker naming its task in step. place_result works in a fixed order:
 * remember the old marker, remove it, move the film, write the new marker. A stop after the
 * removal therefore leaves a result without a marker, not one with the wrong marker, and
 * marks_task takes a missing marker as no match.
 */
#include "services/replacement/results/marker.hpp"

#include <unistd.h>

#include <cerrno>

#include "services/replacement/files/folders.hpp"
#include "services/replacement/files/temporary_file.hpp"
#include "support/files.hpp"

namespace kivo::replacement {

std::optional<std::string> read_result_marker(const std::filesystem::path& clip_folder) {
  auto text = files::read_file(clip_folder / kResultMarkerFile);
  if (!text)
    return std::nullopt;
  return std::move(*text);
}

bool marks_task(const std::filesystem::path& clip_folder, const Uuid& task_id) {
  // An empty optional equals no string, so a missing or unreadable marker gives false.
  return read_result_marker(clip_folder) == task_id.hyphenated();
}

namespace {

// One already gone is no failure.
std::expected<void, std::error_code> remove_result_marker(
    const std::filesystem::path& clip_folder) {
  if (::unlink((clip_folder / kResultMarkerFile).c_str()) != 0 && errno != ENOENT)
    return std::unexpected(std::error_code(errno, std::generic_category()));
  return {};
}

std::expected<void, std::error_code> write_marker_text(const std::filesystem::path& clip_folder,
                                                       std::string_view text) {
  auto temporary = TemporaryFile::create(clip_folder);
  if (!temporary)
    return std::unexpected(temporary.error());
  if (auto written = temporary->write_all(text); !written)
    return written;
  temporary->close();
  return temporary->replace(clip_folder / kResultMarkerFile);
}

}  // namespace

std::error_code rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code failure;
  std::filesystem::rename(from, to, failure);
  return failure;
}

std::expected<void, std::error_code> place_result(const std::filesystem::path& clip_folder,
                                                  const std::filesystem::path& working,
                                                  const Uuid& task_id, const MoveFile& move) {
  // Read before the removal, because a failed move has to write it back.
  const std::optional<std::string> earlier = read_result_marker(clip_folder);
  if (auto removed = remove_result_marker(clip_folder); !removed)
    return removed;
  if (const std::error_code moved = move(working, clip_folder / kResultFile)) {
    // Best effort: the caller gets the error of the move, whether or not the old marker could be
    // restored.
    if (earlier)
      (void)write_marker_text(clip_folder, *earlier);
    return std::unexpected(moved);
  }
  // The film is already in place here. If this write fails, the new result stays unmarked and the
  // error is returned.
  return write_marker_text(clip_folder, task_id.hyphenated());
}

}  // namespace kivo::replacement
