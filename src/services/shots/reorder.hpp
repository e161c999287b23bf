#pragma once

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

// Renumbers the shots in the order of the list, which must name every shot of the project
// exactly once; answers the listed shots in list order.
std::vector<ShotOut> reorder_shots_inner(const Workspace& workspace, std::string_view project_id,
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
