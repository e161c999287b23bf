#include "db/pool.hpp"

#include <condition_variable>
#include <deque>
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

// Each waiter sleeps on its own condition, and a returned connection is handed to the front
// waiter directly, so arrival order holds even when new callers race the wake-up.
struct Waiter {
  std::condition_variable wake;
  bool granted = false;
};

struct PoolState {
  std::filesystem::path database;
  std::mutex mutex;
  std::size_t free_permits = Pool::kMaxConnections;
  std::size_t open = 0;
  std::vector<std::unique_ptr<PooledSlot>> idle;
  std::deque<Waiter*> waiters;

  void take_permit();
  void give_back_permit();
  std::unique_ptr<PooledSlot> take_idle(std::vector<std::unique_ptr<PooledSlot>>& retired);
  void give_back(std::unique_ptr<PooledSlot> slot);
};

namespace {

auto steady_now() {
  return settings().clock->steady_now();
}

bool outlived(const PooledSlot& slot, std::chrono::steady_clock::time_point now) {
  const auto& limits = settings().db;
  return now - slot.opened >= limits.max_connection_lifetime ||
         now - slot.last_used >= limits.max_connection_idle;
}

}  // namespace

void PoolState::take_permit() {
  std::unique_lock lock(mutex);
  if (waiters.empty() && free_permits > 0) {
    --free_permits;
    return;
  }
  Waiter self;
  waiters.push_back(&self);
  const auto deadline = std::chrono::steady_clock::now() + settings().db.acquire_timeout;
  while (!self.granted) {
    if (self.wake.wait_until(lock, deadline) == std::cv_status::timeout && !self.granted) {
      std::erase(waiters, &self);
      throw Error("等待数据库连接超时");
    }
  }
}

void PoolState::give_back_permit() {
  std::lock_guard lock(mutex);
  if (waiters.empty()) {
    ++free_permits;
    return;
  }
  Waiter* next = waiters.front();
  waiters.pop_front();
  next->granted = true;
  next->wake.notify_one();
}

std::unique_ptr<PooledSlot> PoolState::take_idle(
    std::vector<std::unique_ptr<PooledSlot>>& retired) {
  std::lock_guard lock(mutex);
  const auto now = steady_now();
  while (!idle.empty()) {
    auto slot = std::move(idle.back());
    idle.pop_back();
    if (!outlived(*slot, now))
      return slot;
    retired.push_back(std::move(slot));
    --open;
  }
  return nullptr;
}

void PoolState::give_back(std::unique_ptr<PooledSlot> slot) {
  std::unique_ptr<PooledSlot> retired;
  {
    std::lock_guard lock(mutex);
    const auto now = steady_now();
    if (now - slot->opened >= settings().db.max_connection_lifetime) {
      retired = std::move(slot);
      --open;
    } else {
      slot->last_used = now;
      idle.push_back(std::move(slot));
    }
  }
  retired.reset();
  give_back_permit();
}

}  // namespace detail

using detail::PooledSlot;
using detail::PoolState;

namespace {

// A connection handed back inside a transaction (a caller that forgot to finish one) must not
// leak that transaction to the next caller.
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
                                   std::unique_ptr<PooledSlot> slot)
    : pool_(std::move(pool)), slot_(std::move(slot)) {}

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
  state_->take_permit();
  try {
    std::vector<std::unique_ptr<PooledSlot>> retired;
    while (auto slot = state_->take_idle(retired)) {
      if (passes_check(slot->connection))
        return PooledConnection(state_, std::move(slot));
      std::lock_guard lock(state_->mutex);
      --state_->open;
    }
    retired.clear();
    const auto now = detail::steady_now();
    auto slot = std::make_unique<PooledSlot>(PooledSlot{Connection(state_->database), now, now});
    {
      std::lock_guard lock(state_->mutex);
      ++state_->open;
    }
    return PooledConnection(state_, std::move(slot));
  } catch (...) {
    state_->give_back_permit();
    throw;
  }
}

const std::filesystem::path& Pool::database() const {
  return state_->database;
}

std::size_t Pool::open_connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->open;
}

}  // namespace kivo::db
