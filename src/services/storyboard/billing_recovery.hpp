#pragma once

#include <memory>
#include <string>

namespace kivo::db {
class Pool;
}

namespace kivo::storyboard {

// Settles storyboard requests whose charge an earlier run left open. Runs as a detached task
// after every workspace open; its outcome is never reported.
void recover_storyboard_billing(std::shared_ptr<db::Pool> pool, std::string access_token);

}  // namespace kivo::storyboard
