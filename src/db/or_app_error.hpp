#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <utility>

#include "db/error.hpp"
#include "support/error.hpp"

namespace kivo::db {

// Runs one database step and answers what it answers; a db::Error becomes the caller's AppError
// "prefix" followed by the database's own text. Other exceptions pass unchanged.
template <class Step>
decltype(auto) or_app_error(std::string_view prefix, Step&& step) {
  try {
    return std::forward<Step>(step)();
  } catch (const Error& e) {
    throw AppError::error(std::string(prefix) + e.what());
  }
}

// The same for a feature that words its database failures itself.
template <class Word, class Step>
requires std::invocable<Word, const Error&>
decltype(auto) or_app_error(Word&& word, Step&& step) {
  try {
    return std::forward<Step>(step)();
  } catch (const Error& e) {
    throw std::forward<Word>(word)(e);
  }
}

// The wording of a step whose message leaves the database's text out.
inline auto message_only(std::string_view message) {
  return [message = std::string(message)](const Error&) { return AppError::error(message); };
}

}  // namespace kivo::db
