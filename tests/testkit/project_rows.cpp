/*
 * Writes database rows directly, so tests can set up projects, styles, shots, images and segments
 * without going through commands, and runs ffmpeg for tests that need media. The insert helpers
 * make a new id, insert with bound values and return the id, which the caller passes on to the
 * next helper: a project's id to shot(), a shot's id to shot_image(). The storage keys written are
 * only names; no file is created for them.
 */
#include "testkit/project_rows.hpp"

#include <stdexcept>

#include "runtime/child_process.hpp"
#include "support/ids.hpp"
#include "support/json.hpp"

namespace kivo::testkit {

std::string ProjectRows::project(const std::string& type, const std::string& name) {
  const std::string id = new_id();
  pool_.execute("INSERT INTO projects (id, name, type) VALUES (?, ?, ?)", id, name, type);
  return id;
}

std::string ProjectRows::style(const std::string& name, const std::string& prompt,
                               const std::string& status) {
  const std::string id = new_id();
  pool_.execute(
      "INSERT INTO styles (id, name, prompt, preview_storage_key, status) VALUES (?, ?, ?, ?, ?)",
      id, name, prompt, storage_key("webp"), status);
  return id;
}

std::string ProjectRows::shot(const std::string& project_id, std::int64_t index,
                              std::optional<std::int64_t> act_index) {
  const std::string id = new_id();
  // The column name index is an SQL keyword, so it has to be quoted.
  pool_.execute(
      "INSERT INTO shots (id, project_id, \"index\", content, act_index) VALUES (?, ?, ?, ?, ?)",
      id, project_id, index, "镜头 " + std::to_string(index), act_index);
  return id;
}

std::string ProjectRows::shot_image(const std::string& shot_id, const std::string& key,
                                    bool selected) {
  const std::string id = new_id();
  pool_.execute(
      "INSERT INTO shot_images (id, shot_id, storage_key, is_selected) VALUES (?, ?, ?, ?)", id,
      shot_id, key, selected);
  // A selection is stored twice, as the image's flag and as the shot's selected_image_id, and both
  // are written here. Flags of earlier images are not cleared, so select at most one image per
  // shot.
  if (selected)
    pool_.execute("UPDATE shots SET selected_image_id = ? WHERE id = ?", id, shot_id);
  return id;
}

std::string ProjectRows::segment(const std::string& project_id, std::int64_t group_index,
                                 const std::vector<std::string>& shot_ids,
                                 const std::string& status, const std::optional<std::string>& key) {
  const std::string id = new_id();
  // The shot ids go into a single column as a JSON array in the order given, such as ["a","b"].
  pool_.execute(
      "INSERT INTO video_segments (id, project_id, group_index, shot_ids, status, storage_key) "
      "VALUES (?, ?, ?, ?, ?, ?)",
      id, project_id, group_index, json(shot_ids).dump(), status, key);
  return id;
}

std::string ProjectRows::image_output(const std::string& project_id, const std::string& key,
                                      const std::string& created_at) {
  const std::string id = new_id();
  pool_.execute(
      "INSERT INTO image_project_outputs (id, project_id, storage_key, prompt, aspect_ratio, "
      "created_at) VALUES (?, ?, ?, '', '1:1', ?)",
      id, project_id, key, created_at);
  return id;
}

void ProjectRows::set(const std::string& project_id, const std::string& column_assignment_sql,
                      const std::optional<std::string>& value) {
  // The assignment must contain exactly one placeholder, because value and id are bound by
  // position: "name = ?" becomes "UPDATE projects SET name = ? WHERE id = ?".
  pool_.execute("UPDATE projects SET " + column_assignment_sql + " WHERE id = ?", value,
                project_id);
}

std::string storage_key(const std::string& extension) {
  return new_simple_id() + "." + extension;
}

void run_ffmpeg(const std::vector<std::string>& args) {
  runtime::ChildOptions options;
  options.program = "/usr/bin/ffmpeg";
  // With -y an existing output file is overwritten instead of ffmpeg asking first, and the error
  // log level keeps stderr down to what is worth quoting in the exception below.
  options.args = {"-hide_banner", "-loglevel", "error", "-y"};
  options.args.insert(options.args.end(), args.begin(), args.end());
  auto child = runtime::ChildProcess::spawn(options);
  // Failing to start and failing while running both throw, so a test never continues with a
  // missing or half-written file.
  if (!child)
    throw std::runtime_error("ffmpeg did not start: " + child.error().message());
  const auto& result = child->wait();
  if (!result.succeeded())
    throw std::runtime_error("ffmpeg failed: " + result.stderr_data);
}

void make_test_video(const std::filesystem::path& file, const std::string& colour) {
  std::filesystem::create_directories(file.parent_path());
  // One second at 10 frames per second gives 10 frames of plain colour. Naming the mp4 format
  // explicitly means the file's extension does not matter.
  run_ffmpeg({"-f", "lavfi", "-i", "color=c=" + colour + ":s=64x48:d=1:r=10", "-pix_fmt", "yuv420p",
              "-c:v", "mpeg4", "-f", "mp4", file.string()});
}

}  // namespace kivo::testkit
