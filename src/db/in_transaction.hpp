#pragma once

#include <concepts>
#include <string_view>
#include <type_traits>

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

// The connection goes back to the pool when the transaction is over.
template <class Body>
auto run_transaction(const Pool& pool, const TransactionWording& wording, Transaction::Mode mode,
                     Body& body) {
  auto conn = acquire(pool, wording.begin);
  return run_transaction(*conn, wording, mode, body);
}

template <class Place>
concept TransactionPlace =
    std::same_as<Place, Connection> || std::same_as<std::remove_const_t<Place>, Pool>;

}  // namespace detail

// Runs body(conn) in one transaction, on the given connection or on one of the pool, and commits
// when it returns; an exception from the body rolls back and passes unchanged. Answers what the
// body answers.
template <detail::TransactionPlace Place, class Body>
auto in_transaction(Place& place, const TransactionWording& wording, Body&& body) {
  return detail::run_transaction(place, wording, Transaction::Mode::deferred, body);
}

// The same holding the write lock from the start, for a read that a later write relies on.
template <detail::TransactionPlace Place, class Body>
auto in_write_transaction(Place& place, const TransactionWording& wording, Body&& body) {
  return detail::run_transaction(place, wording, Transaction::Mode::immediate, body);
}

}  // namespace kivo::db
