/*
 * Reads "code" and "message" out of a failed reply's body and picks the sentence and code of the
 * error from them. A body that is not a JSON object gives neither, and the caller's fallbacks are
 * used.
 */
#include "providers/cloud_errors.hpp"

#include <array>
#include <optional>
#include <string>

#include "support/json_bounded.hpp"

namespace kivo::cloud {
namespace {

struct KnownCode {
  std::string_view cloud_code;
  std::string_view code;
  std::string_view message;
};

constexpr std::array<KnownCode, 4> kKnownCodes{{
    {"unauthorized", error_code::invalid_token, "登录已过期，请重新登录"},
    {"invalid_token", error_code::invalid_token, "登录已过期，请重新登录"},
    {"insufficient_balance", error_code::insufficient_balance, "积分余额不足，请充值后使用"},
    {"subscription_required", error_code::subscription_required,
     "本月免费生图额度已用完，订阅后可不限量生成"},
}};

// A member of another type counts as absent, where a direct get would throw.
std::optional<std::string> string_member(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string())
    return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

AppError map_cloud_error(std::uint16_t status, std::string_view body,
                         std::string_view fallback_message, std::string_view fallback_code) {
  std::string cloud_code;
  std::optional<std::string> server_message;
  if (auto parsed = parse_json_bounded(body); parsed && parsed->is_object()) {
    cloud_code = string_member(*parsed, "code").value_or("");
    server_message = string_member(*parsed, "message");
    // An empty sentence would show the user nothing, so it gives way to a built-in one.
    if (server_message && server_message->empty())
      server_message.reset();
  }

  for (const auto& known : kKnownCodes) {
    // The server's sentence wins over the table's; the table always decides the code.
    if (cloud_code == known.cloud_code)
      return AppError(server_message.value_or(std::string(known.message)), std::string(known.code));
  }
  if (server_message)
    return AppError(std::move(*server_message), std::string(fallback_code));
  // Only this last resort shows the status: 503 is appended as "（503）".
  return AppError(std::string(fallback_message) + "（" + std::to_string(status) + "）",
                  std::string(fallback_code));
}

}  // namespace kivo::cloud
