#include "db/pool.hpp"

#include <mutex>

#include "db/error.hpp"
#include "support/settings.hpp"

namespace kivo::db {

namespace detail {

struct PooledSlot {
  Connection connection;
  std::chrono::steady_clock::time_point opened;
  std::chrono::steady_clock::time_point last_used;
};

struct PoolState {
  std::filesystem::path database;
  runtime::FifoSemaphore permits{Pool::kMaxConnections};
  std::mutex mutex;
  std::size_t open = 0;
  std::vector<std::unique_ptr<PooledSlot>> idle;

  std::unique_ptr<PooledSlot> take_idle();
  void give_back(std::unique_ptr<PooledSlot> slot);
  void forget(std::unique_ptr<PooledSlot> slot);
};

namespace {

auto steady_now() {
  return settings().clock->steady_now();
}

bool too_old(const PooledSlot& slot, std::chrono::steady_clock::time_point now) {
  return now - slot.opened >= settings().db.max_connection_lifetime;
}

bool idle_too_long(const PooledSlot& slot, std::chrono::steady_clock::time_point now) {
  return now - slot.last_used >= settings().db.max_connection_idle;
}

}  // namespace

std::unique_ptr<PooledSlot> PoolState::take_idle() {
  std::vector<std::unique_ptr<PooledSlot>> retired;
  std::lock_guard lock(mutex);
  const auto now = steady_now();
  while (!idle.empty()) {
    auto slot = std::move(idle.back());
    idle.pop_back();
    if (!too_old(*slot, now) && !idle_too_long(*slot, now))
      return slot;
    retired.push_back(std::move(slot));
    --open;
  }
  return nullptr;
}

void PoolState::give_back(std::unique_ptr<PooledSlot> slot) {
  std::lock_guard lock(mutex);
  const auto now = steady_now();
  if (too_old(*slot, now)) {
    --open;
    return;
  }
  slot->last_used = now;
  idle.push_back(std::move(slot));
}

void PoolState::forget(std::unique_ptr<PooledSlot> slot) {
  slot.reset();
  std::lock_guard lock(mutex);
  --open;
}

}  // namespace detail

using detail::PooledSlot;
using detail::PoolState;

namespace {

// A connection handed back inside a transaction (a caller that forgot to finish one) must not
// pass that transaction on to the next caller.
bool passes_check(Connection& conn) {
  try {
    if (!conn.autocommit())
      conn.execute_script("ROLLBACK");
    conn.execute_script("SELECT 1");
    return true;
  } catch (const Error&) {
    return false;
  }
}

}  // namespace

PooledConnection::PooledConnection(std::shared_ptr<PoolState> pool,
                                   runtime::FifoSemaphore::Permit permit,
                                   std::unique_ptr<PooledSlot> slot)
    : pool_(std::move(pool)), permit_(std::move(permit)), slot_(std::move(slot)) {}

PooledConnection::PooledConnection(PooledConnection&&) noexcept = default;

PooledConnection::~PooledConnection() {
  if (pool_ && slot_)
    pool_->give_back(std::move(slot_));
}

Connection& PooledConnection::operator*() const {
  return slot_->connection;
}

Pool::Pool(std::filesystem::path database) : state_(std::make_shared<PoolState>()) {
  state_->database = std::move(database);
}

PooledConnection Pool::acquire() const {
  auto permit = state_->permits.acquire_for(settings().db.acquire_timeout);
  if (!permit)
    throw Error("等待数据库连接超时");
  while (auto slot = state_->take_idle()) {
    if (passes_check(slot->connection))
      return PooledConnection(state_, std::move(*permit), std::move(slot));
    state_->forget(std::move(slot));
  }
  const auto now = detail::steady_now();
  auto slot = std::make_unique<PooledSlot>(PooledSlot{Connection(state_->database), now, now});
  {
    std::lock_guard lock(state_->mutex);
    ++state_->open;
  }
  return PooledConnection(state_, std::move(*permit), std::move(slot));
}

const std::filesystem::path& Pool::database() const {
  return state_->database;
}

std::size_t Pool::open_connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->open;
}

std::size_t Pool::waiting_callers() const {
  return state_->permits.waiter_count();
}

}  // namespace kivo::db
