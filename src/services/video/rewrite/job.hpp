#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/pool.hpp"
#include "providers/llm_provider.hpp"
#include "services/jobs/out.hpp"
#include "services/video/rewrite/snapshot.hpp"
#include "state/workspace.hpp"

namespace kivo::video::rewrite {

// The model's sampling temperature for a rewrite.
constexpr double kRewriteTemperature = 0.5;

// Checks the group's refusal again, asks the model (no connection held meanwhile), checks the
// answer and writes it. Throws AppError; then the act is as it was.
void rewrite_with(providers::LlmProvider& provider, std::string_view token, const db::Pool& pool,
                  const std::filesystem::path& storage_dir, const RewriteSnapshot& snapshot);

// The job's task: reports only through the job table.
void run(const std::string& job_id, const RewriteSnapshot& snapshot,
         const std::shared_ptr<db::Pool>& pool, const std::filesystem::path& storage_dir,
         const std::string& token);

// Checks the login, the group and its moderation refusal, takes the act's snapshot, registers
// the rewrite job and starts it; answers at once. Throws AppError; then no job exists.
jobs::BatchStartedOut rewrite_video_act(const Workspace& workspace, const std::string& project_id,
                                        std::int64_t group_index,
                                        const std::vector<std::string>& shot_ids,
                                        const std::optional<std::string>& token);

}  // namespace kivo::video::rewrite
