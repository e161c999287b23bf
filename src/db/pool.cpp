#include "db/pool.hpp"

#include <sqlite3.h>

#include <exception>
#include <mutex>

#include "db/error.hpp"
#include "support/settings.hpp"

namespace kivo::db {

namespace detail {

struct PooledSlot {
  Connection connection;
  std::chrono::steady_clock::time_point opened;
  std::chrono::steady_clock::time_point last_used;
  // Its last borrower met an error, or it lay idle long: tested before it is handed out again.
  bool suspect = false;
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

// Idle this long, a connection may have met a file changed or removed under it.
constexpr std::chrono::seconds kTestAfterIdle{60};

}  // namespace

std::unique_ptr<PooledSlot> PoolState::take_idle() {
  std::vector<std::unique_ptr<PooledSlot>> retired;
  std::lock_guard lock(mutex);
  const auto now = steady_now();
  while (!idle.empty()) {
    auto slot = std::move(idle.back());
    idle.pop_back();
    if (!too_old(*slot, now) && !idle_too_long(*slot, now)) {
      if (now - slot->last_used >= kTestAfterIdle)
        slot->suspect = true;
      return slot;
    }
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
// pass that transaction on to the next caller. Only a connection that may have gone bad runs a
// statement to prove it works: on every hand-out that would cost as much as a short query.
bool passes_check(PooledSlot& slot) {
  try {
    if (!slot.connection.autocommit()) {
      slot.connection.execute_script("ROLLBACK");
      slot.suspect = true;
    }
    if (slot.suspect)
      slot.connection.execute_script("SELECT 1");
    slot.suspect = false;
    return true;
  } catch (const Error&) {
    return false;
  }
}

}  // namespace

PooledConnection::PooledConnection(std::shared_ptr<PoolState> pool,
                                   runtime::FifoSemaphore::Permit permit,
                                   std::unique_ptr<PooledSlot> slot)
    : pool_(std::move(pool)),
      permit_(std::move(permit)),
      slot_(std::move(slot)),
      exceptions_at_start_(std::uncaught_exceptions()) {}

PooledConnection::PooledConnection(PooledConnection&&) noexcept = default;

PooledConnection::~PooledConnection() {
  if (!pool_ || !slot_)
    return;
  // Given back while an exception unwinds, or with a failed call as its last: the error may
  // have come from the connection itself.
  if (std::uncaught_exceptions() > exceptions_at_start_ ||
      sqlite3_errcode(slot_->connection.handle()) != SQLITE_OK)
    slot_->suspect = true;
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
    if (passes_check(*slot))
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
