#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/json.hpp"

namespace kivo::testkit {

// The JSON form of an imported clip of this many frames (24 per second).
json clip_json(const std::string& clip_id, std::uint32_t frames,
               const std::string& name = "参考.mp4");

// A draft as the page makes it for a fresh import: one unmarked shot per end, no people, and
// the given duration in seconds.
json draft_json(const std::string& clip_id, std::uint32_t frames,
                const std::vector<std::uint32_t>& shot_ends, std::uint32_t duration = 10);

// One mark of person 1 on the frame.
json mark_json(std::uint32_t frame);

// A person with an id and the name.
json person_json(const std::string& id, const std::string& name);

// A clip folder as an import leaves it: "clip.json" with the clip's record, a stand-in
// "source.mp4" and, when asked, "cover.jpg". Answers the folder.
std::filesystem::path make_clip_folder(const std::filesystem::path& video_replacement_dir,
                                       const std::string& clip_id, std::uint32_t frames,
                                       bool cover = true);

// Writes a small file, creating its folder.
void write_file(const std::filesystem::path& file, const std::string& body = "x");

}  // namespace kivo::testkit
