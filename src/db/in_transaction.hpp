#pragma once

#include <string_view>
#include <type_traits>
#include <utility>

#include "db/or_app_error.hpp"
#include "db/pool.hpp"
#include "db/transaction.hpp"

namespace kivo::db {

inline constexpr std::string_view kBeginFailed = "开启事务失败: ";

// The AppError prefixes of a transaction: one for getting a connection or beginning, one for
// committing. The database's own text follows either.
struct TransactionWording {
  std::string_view begin = kBeginFailed;
  std::string_view commit;
};

// A connection of the pool; failing to get one is the AppError "wording" + the database's text.
inline PooledConnection acquire(const Pool& pool, std::string_view wording) {
  return or_app_error(wording, [&] { return pool.acquire(); });
}

namespace detail {

template <class Body>
auto run_transaction(Connection& conn, const TransactionWording& wording, Transaction::Mode mode,
                     Body& body) {
  Transaction tx = or_app_error(wording.begin, [&] { return Transaction(conn, mode); });
  if constexpr (std::is_void_v<std::invoke_result_t<Body&, Connection&>>) {
    body(conn);
    or_app_error(wording.commit, [&] { tx.commit(); });
  } else {
    auto result = body(conn);
    or_app_error(wording.commit, [&] { tx.commit(); });
    return result;
  }
}

}  // namespace detail

// Runs body(conn) in one transaction and commits when it returns; an exception from the body
// rolls back and passes unchanged. Answers what the body answers.
template <class Body>
auto in_transaction(Connection& conn, const TransactionWording& wording, Body&& body) {
  return detail::run_transaction(conn, wording, Transaction::Mode::deferred, body);
}

// The same on a connection of the pool, given back when the transaction is over.
template <class Body>
auto in_transaction(const Pool& pool, const TransactionWording& wording, Body&& body) {
  auto conn = acquire(pool, wording.begin);
  return detail::run_transaction(*conn, wording, Transaction::Mode::deferred, body);
}

// The same holding the write lock from the start, for a read that a later write relies on.
template <class Body>
auto in_write_transaction(Connection& conn, const TransactionWording& wording, Body&& body) {
  return detail::run_transaction(conn, wording, Transaction::Mode::immediate, body);
}

template <class Body>
auto in_write_transaction(const Pool& pool, const TransactionWording& wording, Body&& body) {
  auto conn = acquire(pool, wording.begin);
  return detail::run_transaction(*conn, wording, Transaction::Mode::immediate, body);
}

}  // namespace kivo::db
