#pragma once

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

namespace kivo::sim {

// The recharge plans the service sells: the price in fen is also the credits an order brings.
struct RechargePlan {
  std::string_view key;
  std::string_view title;
  long long amount_fen;
};

inline constexpr std::array<RechargePlan, 3> kRechargePlans = {{
    {"monthly", "月度档", 12900},
    {"quarterly", "季度档", 24900},
    {"yearly", "年度档", 89900},
}};

inline std::optional<RechargePlan> recharge_plan(std::string_view key) {
  const auto it = std::ranges::find(kRechargePlans, key, &RechargePlan::key);
  return it == kRechargePlans.end() ? std::nullopt : std::optional<RechargePlan>{*it};
}

}  // namespace kivo::sim
