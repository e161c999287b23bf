/*
 * Prepares a replacement project step by step: the clip folder's files on disk, the draft in
 * memory, and the commands that save it. The draft is the shared state: make_clip creates it,
 * draft_shots and person_from_file change it, and write_selection and save read it as it stands.
 * So make_clip comes first, and a selection is written after the people and shots are settled.
 */
#include "testkit/replacement_stage.hpp"

#include "support/files.hpp"
#include "testkit/lavfi_video.hpp"
#include "testkit/replacement_drafts.hpp"
#include "testkit/test_images.hpp"

namespace kivo::testkit {

namespace fs = std::filesystem;

ReplacementStage::ReplacementStage() {
  // This is a copy, so the new balance counts only once update_account hands it back.
  sim::Account account = *core.cloud.account(session.user_id);
  account.balance = 100'000;
  core.cloud.update_account(account);
  fs::create_directories(photos);
}

ReplacementStage::~ReplacementStage() = default;

void ReplacementStage::make_clip(std::uint32_t frames, std::uint32_t width, std::uint32_t height) {
  json clip = clip_json(clip_id, frames);
  clip["width"] = width;
  clip["height"] = height;
  write_file(folder() / "clip.json", dump_json(clip));
  write_file(folder() / "source.mp4");
  // One unmarked shot covers the whole clip, and any earlier draft is replaced.
  draft = draft_json(clip_id, frames, {frames});
}

void ReplacementStage::make_depth(std::uint32_t frames, std::uint32_t width, std::uint32_t height) {
  // Adding 23 before the integer division rounds up: 25 clip frames give 773 / 24 = 32 depth
  // frames, while 48 give exactly 60.
  const std::uint32_t depth_frames = (frames * 30 + 23) / 24;
  make_video(folder() / "depth.mp4", {.width = width,
                                      .height = height,
                                      .fps = 30,
                                      .seconds = depth_frames / 30.0,
                                      .sound = false});
}

void ReplacementStage::write_selection(bool numbered) {
  write_file(folder() / "selection.json", dump_json(json{{"numbered", numbered},
                                                         {"personCount", draft["people"].size()},
                                                         {"shots", draft["shots"]}}));
}

void ReplacementStage::draft_shots(
    const std::vector<std::uint32_t>& ends,
    const std::vector<std::pair<std::size_t, std::uint64_t>>& marks) {
  json shots = json::array();
  for (const std::uint32_t end : ends)
    shots.push_back({{"end", end}, {"marks", json::array()}});
  for (const auto& [shot, person] : marks) {
    // A shot starts where the one before it ends: with ends 24 and 60, a mark on shot 1 falls on
    // frame 24. The shot index must be below the number of ends.
    json mark = mark_json(shot == 0 ? 0 : ends[shot - 1]);
    mark["person"] = person;
    shots[shot]["marks"].push_back(mark);
  }
  draft["shots"] = shots;
}

app::Outcome ReplacementStage::select_people(
    const std::optional<std::vector<std::string>>& character_ids) {
  json arguments = {{"projectId", project}};
  // An empty list is still sent as a list; only an absent one leaves the argument out.
  if (character_ids)
    arguments["characterIds"] = *character_ids;
  return call("select_replacement_people", arguments);
}

std::string ReplacementStage::saved_person(const std::string& name) {
  // With a token the stand-in draws a real sheet; without one the placeholder is an SVG.
  const ojson created = value_of(create(
      {{"name", name}, {"appearance", "短发，蓝色外套"}, {"style_id", style_id}}, session.token));
  const std::string id = settled(created.at("id").get<std::string>()).at("id").get<std::string>();
  EXPECT_EQ(value_of(call("finalize_character", {{"characterId", id}}))["status"], "active");
  return id;
}

json ReplacementStage::person_from_file(const std::string& name, int width, int height) {
  const fs::path file = photos / name;
  EXPECT_TRUE(files::write_file(file, jpeg(gradient(width, height))));
  // The choice must be in place before the call, which without character ids asks the dialog.
  core.platform.picked_files = {file};
  const ojson people = value_of(select_people());
  EXPECT_EQ(people.size(), 1u);
  const json person = json::parse(people.at(0).dump());
  draft["people"].push_back(person);
  return person;
}

std::string ReplacementStage::ready_for_whole_clip(std::uint32_t duration, std::uint32_t price) {
  const std::string request_id = new_id();
  // The submission record and the draft carry the same duration, and the returned id is the one to
  // pass to submit with that duration and price.
  draft["depthVersion"] = new_id();
  draft["duration"] = duration;
  draft["submission"] = {{"id", request_id}, {"duration", duration}, {"price", price}};
  write_selection();
  EXPECT_EQ(save().kind, app::Outcome::Kind::value) << save().envelope().dump();
  return request_id;
}

}  // namespace kivo::testkit
