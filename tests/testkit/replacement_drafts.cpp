/*
 * Builds the JSON records and the small on-disk folders that tests of replacement clips start
 * from. The record of clip_json is both nested into a draft and written out as clip.json, so a
 * draft and a folder made with the same id and frame count describe the same clip.
 */
#include "testkit/replacement_drafts.hpp"

#include <fstream>

namespace kivo::testkit {

json clip_json(const std::string& clip_id, std::uint32_t frames, const std::string& name) {
  return {{"id", clip_id}, {"name", name},  {"frames", frames},
          {"width", 1280}, {"height", 720}, {"cuts", json::array({0})}};
}

json draft_json(const std::string& clip_id, std::uint32_t frames,
                const std::vector<std::uint32_t>& shot_ends, std::uint32_t duration) {
  json shots = json::array();
  // Each end is also the first frame of the next shot, so the ends are given in rising order.
  for (std::uint32_t end : shot_ends)
    shots.push_back({{"end", end}, {"marks", json::array()}});
  return {{"clip", clip_json(clip_id, frames)},
          {"shots", shots},
          {"people", json::array()},
          {"duration", duration}};
}

json mark_json(std::uint32_t frame) {
  return {{"frame", frame}, {"person", 1}, {"box", {0.1, 0.1, 0.5, 0.9}}};
}

json person_json(const std::string& id, const std::string& name) {
  return {{"id", id}, {"name", name}, {"characterId", nullptr}};
}

void write_file(const std::filesystem::path& file, const std::string& body) {
  std::filesystem::create_directories(file.parent_path());
  // The stream is a temporary, so the file is flushed and closed before the function returns.
  std::ofstream(file, std::ios::binary) << body;
}

std::filesystem::path make_clip_folder(const std::filesystem::path& video_replacement_dir,
                                       const std::string& clip_id, std::uint32_t frames,
                                       bool cover) {
  const std::filesystem::path folder = video_replacement_dir / clip_id;
  write_file(folder / "clip.json", dump_json(clip_json(clip_id, frames)));
  write_file(folder / "source.mp4");
  if (cover)
    write_file(folder / "cover.jpg");
  return folder;
}

}  // namespace kivo::testkit
