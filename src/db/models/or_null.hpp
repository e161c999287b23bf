#pragma once

#include <optional>

#include "support/json.hpp"

namespace kivo::db::models {

// The value, or JSON null where the column is NULL.
template <typename T>
ojson or_null(const std::optional<T>& value) {
  return value ? ojson(*value) : ojson(nullptr);
}

}  // namespace kivo::db::models
