/*
 * Turns an AppError into JSON; ordered_json keeps insertion order.
 */
#include "support/error.hpp"

namespace kivo {

nlohmann::ordered_json AppError::to_json() const {
  nlohmann::ordered_json out;
  out["message"] = message_;
  out["code"] = code_;
  return out;
}

}  // namespace kivo
