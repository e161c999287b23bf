#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "db/error.hpp"
#include "support/error.hpp"

namespace kivo::shots {

// Runs one database step; a failure becomes the step's AppError, the prefix followed by the
// database's own text.
template <class Step>
decltype(auto) sql_step(std::string_view prefix, Step&& step) {
  try {
    return std::forward<Step>(step)();
  } catch (const db::Error& e) {
    throw AppError::error(std::string(prefix) + e.what());
  }
}

}  // namespace kivo::shots
