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
  return read_result_marker(clip_folder) == task_id.hyphenated();
}

std::expected<void, std::error_code> remove_result_marker(
    const std::filesystem::path& clip_folder) {
  if (::unlink((clip_folder / kResultMarkerFile).c_str()) != 0 && errno != ENOENT)
    return std::unexpected(std::error_code(errno, std::generic_category()));
  return {};
}

std::expected<void, std::error_code> write_result_marker(const std::filesystem::path& clip_folder,
                                                         const Uuid& task_id) {
  auto temporary = TemporaryFile::create(clip_folder);
  if (!temporary)
    return std::unexpected(temporary.error());
  if (auto written = temporary->write_all(task_id.hyphenated()); !written)
    return written;
  temporary->close();
  return temporary->replace(clip_folder / kResultMarkerFile);
}

}  // namespace kivo::replacement
