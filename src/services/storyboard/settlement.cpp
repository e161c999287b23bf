/*
 * Keeps a row for each billed request until the cloud has been told how it ended. In the committed
 * column 0 is open, 1 saved and -1 abandoned. reconcile_split_billing fixes the state in a local
 * transaction, reports it, and deletes the row only after the report went through, so a failure at
 * any step leaves the row for another call.
 */
#include "services/storyboard/settlement.hpp"

#include <optional>

#include "db/error.hpp"
#include "db/or_app_error.hpp"
#include "db/pool.hpp"
#include "db/transaction.hpp"
#include "providers/cloud_llm.hpp"
#include "support/error.hpp"
#include "support/log.hpp"

namespace kivo::storyboard {
namespace {

constexpr std::int64_t kSaved = 1;
constexpr std::int64_t kAbandoned = -1;

// Abandons the row when it is due and reads what it holds, in one write transaction so a split
// saving the same request meanwhile sees either the open row or the abandoned one.
std::optional<std::int64_t> settle_state(const db::Pool& pool, const std::string& request_id,
                                         bool force) {
  auto conn = pool.acquire();
  db::Transaction transaction(*conn, db::Transaction::Mode::immediate);
  // Force skips the age test; without it a row younger than a minute stays open. Only rows at 0
  // change, so even a forced call cannot void a storyboard already marked saved.
  conn->execute(
      "UPDATE storyboard_settlements SET committed = -1 WHERE request_id = ? AND committed = 0 "
      "AND (? OR created_at <= datetime('now', '-1 minute'))",
      request_id, force);
  auto stmt = conn->prepare("SELECT committed FROM storyboard_settlements WHERE request_id = ?");
  stmt.bind_all(request_id);
  std::optional<std::int64_t> committed;
  if (stmt.step())
    committed = stmt.row().int64_at(0);
  // Ends the SELECT first, so that no unfinished read outlives the commit.
  stmt.reset();
  transaction.commit();
  return committed;
}

}  // namespace

void open_settlement(const db::Pool& pool, const Uuid& request_id) {
  db::or_app_error("记录分镜结算失败: ", [&] {
    pool.execute("INSERT INTO storyboard_settlements (request_id) VALUES (?)",
                 request_id.hyphenated());
  });
}

bool reconcile_split_billing(const db::Pool& pool, std::string_view access_token,
                             const Uuid& request_id, bool force) {
  const std::string id = request_id.hyphenated();
  std::optional<std::int64_t> committed;
  try {
    committed = settle_state(pool, id, force);
  } catch (const db::Error& e) {
    log::core().warn("分镜结算 {} 读取失败: {}", id, e.what());
    return false;
  }
  // No row means there is nothing to settle, and 0 means the request is open and not yet due.
  // Neither is reported.
  if (!committed || (*committed != kSaved && *committed != kAbandoned))
    return true;

  try {
    cloud_llm::storyboard_billing(request_id, access_token,
                                  *committed == kSaved ? cloud_llm::BillingAction::finish
                                                       : cloud_llm::BillingAction::void_charge);
  } catch (const AppError& e) {
    log::core().warn("分镜结算 {} 上报失败: {}", id, e.message());
    return false;
  }

  try {
    pool.execute("DELETE FROM storyboard_settlements WHERE request_id = ?", id);
  } catch (const db::Error& e) {
    // The cloud has the action already; sending it again later is harmless.
    log::core().warn("分镜结算 {} 删除失败: {}", id, e.what());
    return false;
  }
  return true;
}

}  // namespace kivo::storyboard
