#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/storyboard/drafts.hpp"
#include "support/ids.hpp"

namespace kivo::db {
class Pool;
}

namespace kivo::storyboard {

// One shot of a new storyboard, before it has a row.
struct NewShotRow {
  std::optional<std::int64_t> act_index{};
  std::string content{};
  std::optional<std::string> prompt{};
  std::optional<std::string> act_title{};
  std::optional<std::string> act_scene{};
  std::optional<std::string> act_mood{};
  std::optional<std::string> shot_size{};
  std::optional<std::string> camera{};
  std::optional<std::string> audio{};

  bool operator==(const NewShotRow&) const = default;
};

// A film's shots in answer order, each carrying its act's number (from 0) and title; a shot
// without its own scene or mood takes its act's.
std::vector<NewShotRow> flatten_acts(const std::vector<ActDraft>& acts);

// A comic: one shot per act, holding only the act's text.
std::vector<NewShotRow> comic_rows(const std::vector<ShotDraft>& acts);

// Charges the request, then replaces every shot of the project (with their images, the video
// segments and the films) by the new rows in one write transaction: the new storyboard is saved
// only once charged, or the old one stays whole. The write lock is not held across the charge.
// The old files go only after the commit. Throws AppError with the failed step's message.
void replace_shots(const db::Pool& pool, const std::filesystem::path& storage_dir,
                   std::string_view project_id, const std::vector<NewShotRow>& rows,
                   const Uuid& request_id, std::string_view access_token);

}  // namespace kivo::storyboard
