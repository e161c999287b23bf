#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "db/connection.hpp"
#include "runtime/fifo_semaphore.hpp"

namespace kivo::db {

namespace detail {
struct PoolState;
struct PooledSlot;
}  // namespace detail

// A connection borrowed from a Pool; it goes back when this is destroyed.
class PooledConnection {
 public:
  PooledConnection(std::shared_ptr<detail::PoolState> pool, runtime::FifoSemaphore::Permit permit,
                   std::unique_ptr<detail::PooledSlot> slot);
  ~PooledConnection();
  PooledConnection(PooledConnection&&) noexcept;
  PooledConnection& operator=(PooledConnection&&) = delete;
  PooledConnection(const PooledConnection&) = delete;

  Connection& operator*() const;
  Connection* operator->() const { return &**this; }

 private:
  // Declared in this order so that the connection is back among the idle ones before the
  // permit passes to the next caller.
  std::shared_ptr<detail::PoolState> pool_;
  runtime::FifoSemaphore::Permit permit_;
  std::unique_ptr<detail::PooledSlot> slot_;
  int exceptions_at_start_;
};

// The connections of one workspace database. Nothing is opened until a caller needs a
// connection; at most kMaxConnections are open at once, and callers waiting for one are served
// in the order they arrived. A connection idle for settings().db.max_connection_idle or older
// than max_connection_lifetime is closed the next time the pool would hand it out. A connection
// that may have gone bad (its last borrower met an error, it was left inside a transaction, or
// it lay idle a minute) is tested before it is handed out again. Copies share the same
// connections.
class Pool {
 public:
  static constexpr std::size_t kMaxConnections = 5;

  // Cannot fail: the file is opened (and created) by the first acquire.
  explicit Pool(std::filesystem::path database);

  // Waits up to settings().db.acquire_timeout for a free connection. Throws db::Error when none
  // became free in time or the file cannot be opened.
  PooledConnection acquire() const;

  const std::filesystem::path& database() const;
  // Connections open right now, in use or idle.
  std::size_t open_connections() const;
  // Callers waiting for a connection right now.
  std::size_t waiting_callers() const;

  template <class... Args>
  std::int64_t execute(std::string_view sql, const Args&... args) const {
    return acquire()->execute(sql, args...);
  }
  template <class T, class... Args>
  std::vector<T> query(std::string_view sql, const Args&... args) const {
    return acquire()->query<T>(sql, args...);
  }
  template <class T, class... Args>
  std::optional<T> query_one(std::string_view sql, const Args&... args) const {
    return acquire()->query_one<T>(sql, args...);
  }

 private:
  std::shared_ptr<detail::PoolState> state_;
};

}  // namespace kivo::db
