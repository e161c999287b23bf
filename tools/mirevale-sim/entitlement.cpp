/*
 * Joins an account's credit balance with one fixed price table into a JSON record.
 */
#include "mirevale-sim/entitlement.hpp"

namespace kivo::sim {

const json& pricing() {
  // Built at the first call and then kept, so the returned reference stays valid.
  static const json prices = {
      {"image_per_image_fen", 10},
      {"video_segment_seconds", 15},
      {"video_per_segment_fen", {{"480p", 100}, {"720p", 150}, {"1080p", 300}, {"4K", 600}}},
      {"video_replacement_per_duration_fen", {{"5", 100}, {"10", 200}, {"15", 300}}},
      {"video_replacement_per_second_fen", 20}};
  return prices;
}

json entitlement_record(const Account& account) {
  return {{"balance_fen", account.balance}, {"pricing", pricing()}};
}

}  // namespace kivo::sim
