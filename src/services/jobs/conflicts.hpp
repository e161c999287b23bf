#pragma once

#include <optional>
#include <string_view>

#include "services/jobs/model.hpp"

namespace kivo::jobs {

inline constexpr std::string_view kSplitBlockedByEditMessage =
    "本项目正在改写或调整分镜，请完成后再重新分镜";
inline constexpr std::string_view kSplitBusyMessage = "本项目正在智能分镜，请完成后再试";
inline constexpr std::string_view kVideoBusyMessage =
    "该分段或批量视频生成任务进行中，请等待完成后再试";
inline constexpr std::string_view kRewriteBusyMessage = "本幕或批量任务正在进行，请完成后再改写";
inline constexpr std::string_view kShotReorderBusyMessage =
    "本项目正在处理分镜或生成视频，请完成后再移动镜头";

// The refusal an active job of the same project gives a new job, or none when both may run.
std::optional<std::string_view> conflict_message(const Job& request, const Job& existing);

// The refusal that the active jobs of the request's project give it, or none. A split meets a
// running rewrite or shot move before another split, so that is its answer when both run.
template <class Jobs>
std::optional<std::string_view> find_conflict(const Job& request, const Jobs& jobs) {
  std::optional<std::string_view> refusal;
  for (const Job& existing : jobs) {
    if (existing.project_id != request.project_id || !existing.is_active())
      continue;
    const auto message = conflict_message(request, existing);
    if (!message)
      continue;
    if (*message != kSplitBusyMessage)
      return message;
    refusal = message;
  }
  return refusal;
}

}  // namespace kivo::jobs
