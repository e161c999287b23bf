/*
 * Goes over the remembered storyboard requests in up to three passes and hands each valid one that
 * is not currently active to reconcile_split_billing. The table is read anew per pass, so a
 * request skipped as active gets another chance in the next one, and the work ends early once the
 * table is empty or unreadable.
 */
#include "services/storyboard/billing_recovery.hpp"

#include <vector>

#include "db/error.hpp"
#include "db/pool.hpp"
#include "services/jobs/registry.hpp"
#include "services/storyboard/settlement.hpp"
#include "support/log.hpp"
#include "support/settings.hpp"

namespace kivo::storyboard {
namespace {

constexpr int kRecoveryPasses = 3;

// Every remembered request id, or none when the table cannot be read.
std::optional<std::vector<std::string>> remembered_requests(const db::Pool& pool) {
  // The ids are copied out so that the connection is released before any settling starts.
  try {
    std::vector<std::string> ids;
    auto conn = pool.acquire();
    auto stmt = conn->prepare("SELECT request_id FROM storyboard_settlements");
    while (stmt.step())
      ids.push_back(stmt.row().text("request_id"));
    return ids;
  } catch (const db::Error& e) {
    log::core().warn("分镜结算恢复读取失败: {}", e.what());
    return std::nullopt;
  }
}

}  // namespace

void recover_storyboard_billing(std::shared_ptr<db::Pool> pool, std::string access_token) {
  for (int pass = 1; pass <= kRecoveryPasses; ++pass) {
    // The wait lies between passes only: the first starts at once and none follows the last.
    if (pass > 1)
      settings().sleeper->sleep_for(settings().jobs.billing_recovery_pass_interval);
    const auto request_ids = remembered_requests(*pool);
    if (!request_ids || request_ids->empty())
      return;
    for (const std::string& text : *request_ids) {
      const auto request_id = Uuid::parse(text);
      if (!request_id) {
        log::core().warn("分镜结算恢复跳过无效编号: {}", text);
        continue;
      }
      // A split still under way settles its own request.
      if (jobs::is_request_active(*request_id))
        continue;
      reconcile_split_billing(*pool, access_token, *request_id, false);
    }
  }
}

}  // namespace kivo::storyboard
