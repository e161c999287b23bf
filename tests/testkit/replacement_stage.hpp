#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testkit/character_library.hpp"
#include "testkit/scoped_env.hpp"

namespace kivo::testkit {

// A replacement project on its way to a submission, in a workspace of the stand-in's account
// (with credits): its clip folder, a depth reference drawn by lavfi, the clean selection of a
// render, the people's photos, and the draft saved through the commands.
class ReplacementStage : public CharacterLibrary {
 protected:
  ReplacementStage();
  ~ReplacementStage() override;

  std::filesystem::path clips() { return workspace().video_replacement_dir; }
  std::filesystem::path folder() { return clips() / clip_id; }

  // clip.json of that many frames and picture size, and a stand-in source.mp4.
  void make_clip(std::uint32_t frames, std::uint32_t width = 960, std::uint32_t height = 540);
  // depth.mp4 as the render leaves it: exactly ceil(frames × 30 / 24) frames at 30 fps.
  void make_depth(std::uint32_t frames, std::uint32_t width = 960, std::uint32_t height = 540);
  // selection.json of a render for the draft's people.
  void write_selection(bool numbered = false);

  // The clip's draft with one shot per end, each given shot marked for the given person (track
  // unset) on its first frame.
  void draft_shots(const std::vector<std::uint32_t>& ends,
                   const std::vector<std::pair<std::size_t, std::uint64_t>>& marks);
  app::Outcome save() {
    return call("save_replacement_project", {{"projectId", project}, {"draft", draft}});
  }
  // select_replacement_people with these characters, or through the dialog without.
  app::Outcome select_people(const std::optional<std::vector<std::string>>& character_ids = {});
  // A saved person character with an active primary sheet.
  std::string saved_person(const std::string& name);
  // A photo file on disk, chosen through the dialog, added to the draft; the person's entry.
  json person_from_file(const std::string& name, int width = 600, int height = 800);

  // The whole-clip terms, saved with a fresh depth version.
  std::string ready_for_whole_clip(std::uint32_t duration, std::uint32_t price);
  app::Outcome submit(const std::string& request_id, std::uint32_t duration, std::uint32_t price) {
    return call("submit_replacement_video", {{"projectId", project},
                                             {"requestId", request_id},
                                             {"duration", duration},
                                             {"expectedPrice", price},
                                             {"token", session.token}});
  }

  std::string clip_id = new_id();
  std::string project = rows.project("replacement", "换人");
  json draft;
  std::filesystem::path photos = core.root() / "photos";
  ScopedEnv ffmpeg{"FFMPEG_PATH", "/usr/bin/ffmpeg"};
};

}  // namespace kivo::testkit
