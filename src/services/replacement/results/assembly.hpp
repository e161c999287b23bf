#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "state/workspace.hpp"

namespace kivo::replacement {

// What the page asks to join: per segment of the batch, in order, the task whose piece it
// wants, or none to leave a replaced segment out.
struct AssemblyRequest {
  std::string project_id;
  std::string batch_id;
  std::string result_id;
  std::vector<std::optional<std::string>> tasks;
};

// assemble_replacement_video: joins the batch's pieces, and the reference's own picture where
// nobody was replaced, into "result-{result id}.mp4" with the reference's sound over the same
// stretches; removes films and pieces the draft no longer names. Holds FILES throughout. The
// film's frame count.
std::uint32_t assemble_replacement_video(const Workspace& workspace,
                                         const AssemblyRequest& request);

}  // namespace kivo::replacement
