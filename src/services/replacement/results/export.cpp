#include "services/replacement/results/export.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "runtime/unique_fd.hpp"
#include "services/export/save.hpp"
#include "services/replacement/draft/projects.hpp"
#include "services/replacement/draft/store.hpp"
#include "services/replacement/files/folders.hpp"
#include "services/replacement/results/marker.hpp"
#include "services/video/film/file_names.hpp"
#include "support/error.hpp"

namespace kivo::replacement {
namespace {

namespace fs = std::filesystem;

// The regular file opened for reading; none when it is missing or something else.
runtime::UniqueFd open_regular(const fs::path& file) {
  runtime::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (fd && (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)))
    fd.reset();
  return fd;
}

bool same_file(int fd, const fs::path& path) {
  struct stat opened {};
  struct stat named {};
  return ::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// The downloaded result, opened, when the marker names this task for the very file opened. A
// download removes the marker before it replaces the result and writes it again after, so a
// marker read after the opening that still names the file then in place vouches for it.
runtime::UniqueFd open_downloaded(const fs::path& folder, const Uuid& task) {
  const fs::path result = folder / kResultFile;
  runtime::UniqueFd fd = open_regular(result);
  if (!fd || !marks_task(folder, task) || !same_file(fd.get(), result))
    throw AppError::error("请先下载当前换人成片");
  return fd;
}

}  // namespace

std::optional<std::string> export_replacement_video(const Workspace& workspace,
                                                    runtime::Platform& platform,
                                                    const std::string& project_id,
                                                    const std::string& draft_id,
                                                    const std::string& task_id) {
  const ReplacementProject project = get_replacement_project(workspace, project_id);
  if (!project.draft || project.draft->clip.id != draft_id)
    throw AppError::not_found("当前项目没有这段换人成片");
  const fs::path folder = clip_folder(workspace, parse_uuid(draft_id));
  const Uuid task = parse_uuid(task_id);

  runtime::UniqueFd film = open_regular(folder / film_name(task));
  if (!film)
    film = open_downloaded(folder, task);
  // The copy reads the file opened here, whatever has been renamed onto its name since.
  const fs::path opened = "/proc/self/fd/" + std::to_string(film.get());
  return exports::save_export_to_folder(platform, workspace.export_dir, "导出换人成片", opened,
                                        video::film_file_name(project.name));
}

}  // namespace kivo::replacement
