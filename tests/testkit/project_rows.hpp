#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "db/pool.hpp"

namespace kivo::testkit {

// Writes project-related rows straight into a workspace database, for tests that need a state
// the commands would take many steps to reach.
class ProjectRows {
 public:
  explicit ProjectRows(const db::Pool& pool) : pool_(pool) {}

  std::string project(const std::string& type, const std::string& name = "项目");
  std::string style(const std::string& name, const std::string& prompt,
                    const std::string& status = "active");
  std::string shot(const std::string& project_id, std::int64_t index,
                   std::optional<std::int64_t> act_index = std::nullopt);
  // An image of the shot, selected (and made the shot's selection) when asked.
  std::string shot_image(const std::string& shot_id, const std::string& storage_key, bool selected);
  std::string segment(const std::string& project_id, std::int64_t group_index,
                      const std::vector<std::string>& shot_ids, const std::string& status,
                      const std::optional<std::string>& storage_key);
  std::string image_output(const std::string& project_id, const std::string& storage_key,
                           const std::string& created_at);

  void set(const std::string& project_id, const std::string& column_assignment_sql,
           const std::optional<std::string>& value);

 private:
  const db::Pool& pool_;
};

// A storage key of the media store for tests: 32 hex digits and the extension.
std::string storage_key(const std::string& extension);

// Runs Debian's FFmpeg with the arguments; throws when it fails. For making tiny test media.
void run_ffmpeg(const std::vector<std::string>& args);
// A one-second 64×48 MP4 of one colour (an FFmpeg colour name).
void make_test_video(const std::filesystem::path& file, const std::string& colour = "red");

}  // namespace kivo::testkit
