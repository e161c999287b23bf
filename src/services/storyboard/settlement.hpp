#pragma once

#include <string_view>

#include "support/ids.hpp"

namespace kivo::db {
class Pool;
}

namespace kivo::storyboard {

// Remembers a billed storyboard request whose storyboard is not saved yet, so that its charge is
// settled even if this run ends first. Throws AppError "记录分镜结算失败: …".
void open_settlement(const db::Pool& pool, const Uuid& request_id);

// Tells the cloud how the request ended and forgets it: "finish" once its storyboard was saved,
// "void" once it was abandoned. An open row is abandoned when forced, or once it is a minute
// old. True when the row is settled or needs nothing now; false when the database or the cloud
// failed, leaving the row for a later attempt.
bool reconcile_split_billing(const db::Pool& pool, std::string_view access_token,
                             const Uuid& request_id, bool force);

}  // namespace kivo::storyboard
