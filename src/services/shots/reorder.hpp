#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.hpp"
#include "services/shots/records.hpp"
#include "state/workspace.hpp"

namespace kivo::shots {

// One shot put directly before or after another.
struct ShotPlacement {
  std::string shot_id;
  std::string target_shot_id;
  bool after = false;
};

// The body of reorder_shots: a placement when there is one, else the list.
struct ShotOrder {
  std::vector<std::string> shot_ids;
  std::optional<ShotPlacement> placement;
};

// reorder_shots: places the one shot when the order carries a placement (place_video_shot),
// else renumbers by the list (reorder_shots).
std::vector<ShotOut> apply_shot_order(const Workspace& workspace, std::string_view project_id,
                                      const ShotOrder& order);

// Renumbers the shots in the order of the list, which must name every shot of the project
// exactly once; answers the listed shots in list order.
std::vector<ShotOut> reorder_shots(const Workspace& workspace, std::string_view project_id,
                                   const std::vector<std::string>& shot_ids);

// Moves a shot of a video project next to another, possibly into the target's act, renumbers
// the storyboard into plan order and realigns the video segments. Refused while a split, act
// rewrite, video generation or other move of the project runs. Answers all shots.
std::vector<ShotOut> place_video_shot(const Workspace& workspace, std::string_view project_id,
                                      const ShotPlacement& placement);

// The database part of a move, from "BEGIN IMMEDIATE" to the commit: everything the write lock
// is held for. The caller holds the project's shot-reorder entry.
void move_shot_in_transaction(db::Connection& conn, std::string_view project_id,
                              const ShotPlacement& placement);

}  // namespace kivo::shots
