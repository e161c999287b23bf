/*
 * Runs HTTP status and body pairs through map_cloud_error and compares the message and code of the
 * AppError that comes back. The caller supplies a fallback message and code, so one function
 * serves text, image and video requests. A recognised cloud code decides the resulting code
 * whatever fallback code was passed. Otherwise the fallback code stands, and the text is the
 * body's own message or the fallback message with the status in full-width parentheses.
 */
#include "providers/cloud_errors.hpp"

#include <gtest/gtest.h>

namespace kivo::cloud {
namespace {

// Passed without a status: the mapper appends it, so 401 turns this sentence into the same text
// followed by （401）.
constexpr std::string_view kLlmFallback = "文本服务暂时不可用，请稍后重试";
constexpr std::string_view kImageFallback = "生图服务暂时不可用，请稍后重试";

// The fallback fields are inputs and the last two are the expected result. The views point at
// string literals, which live for the whole run, so the table can be constexpr.
struct Case {
  std::string_view name;
  std::uint16_t status;
  std::string_view body;
  std::string_view fallback_message;
  std::string_view fallback_code;
  std::string_view message;
  std::string_view code;
};

// Recognition depends on the exact code text, not on the status: insufficient_balance counts with
// 402 and with 400, while a capital letter or a leading blank defeats it. The code unauthorized
// comes out as invalid_token. Values that are not strings count as absent, so code 401 with
// message 7 gives the fallback plus （400）. A message of three blanks is not empty and is passed on
// as it is.
constexpr Case kCases[] = {
    {"unauthorized with empty message takes the fixed one", 401,
     R"({"code":"unauthorized","message":""})", kLlmFallback, "llm_provider_error",
     "登录已过期，请重新登录", "invalid_token"},
    {"invalid_token without message", 401, R"({"code":"invalid_token"})", kLlmFallback,
     "llm_provider_error", "登录已过期，请重新登录", "invalid_token"},
    {"insufficient balance keeps the server's sentence", 402,
     R"({"code":"insufficient_balance","message":"余额只剩 3 分"})", kLlmFallback,
     "llm_provider_error", "余额只剩 3 分", "insufficient_balance"},
    {"insufficient balance without message", 400, R"({"code":"insufficient_balance"})",
     kLlmFallback, "llm_provider_error", "积分余额不足，请充值后使用", "insufficient_balance"},
    {"subscription required", 403, R"({"code":"subscription_required","message":null})",
     kImageFallback, "image_provider_error", "本月免费生图额度已用完，订阅后可不限量生成",
     "subscription_required"},
    {"other letter case is not recognised", 401, R"({"code":"Unauthorized"})", kLlmFallback,
     "llm_provider_error", "文本服务暂时不可用，请稍后重试（401）", "llm_provider_error"},
    {"blank before the code is not recognised", 401, R"({"code":" invalid_token"})", kLlmFallback,
     "llm_provider_error", "文本服务暂时不可用，请稍后重试（401）", "llm_provider_error"},
    {"unknown code with message loses the cloud code", 500,
     R"({"code":"model_overloaded","message":"模型繁忙"})", kImageFallback, "image_provider_error",
     "模型繁忙", "image_provider_error"},
    {"number-valued code and message count as absent", 400, R"({"code":401,"message":7})",
     kLlmFallback, "llm_provider_error", "文本服务暂时不可用，请稍后重试（400）",
     "llm_provider_error"},
    {"number-valued recognised-looking code with message", 400, R"({"code":1,"message":"出错了"})",
     kLlmFallback, "llm_provider_error", "出错了", "llm_provider_error"},
    {"array body", 500, R"([{"code":"unauthorized"}])", kImageFallback, "image_provider_error",
     "生图服务暂时不可用，请稍后重试（500）", "image_provider_error"},
    {"html error page", 502, "<html><body><h1>502 Bad Gateway</h1></body></html>", kLlmFallback,
     "llm_provider_error", "文本服务暂时不可用，请稍后重试（502）", "llm_provider_error"},
    {"empty body", 500, "", kImageFallback, "image_provider_error",
     "生图服务暂时不可用，请稍后重试（500）", "image_provider_error"},
    {"message of three blanks is kept unchanged", 500, R"({"message":"   "})", kLlmFallback,
     "llm_provider_error", "   ", "llm_provider_error"},
    {"message with U+3000 around it is not trimmed", 500, "{\"message\":\"\u3000满了\u3000\"}",
     kLlmFallback, "llm_provider_error", "\u3000满了\u3000", "llm_provider_error"},
    {"status 0 prints as 0", 0, "", kLlmFallback, "llm_provider_error",
     "文本服务暂时不可用，请稍后重试（0）", "llm_provider_error"},
    {"status 65535 prints in full", 65535, "", kLlmFallback, "llm_provider_error",
     "文本服务暂时不可用，请稍后重试（65535）", "llm_provider_error"},
    {"other keys are ignored", 503, R"({"detail":{"code":"unauthorized","message":"x"}})",
     "视频服务暂时不可用，请稍后重试", "video_provider_error",
     "视频服务暂时不可用，请稍后重试（503）", "video_provider_error"},
};

TEST(MapCloudError, StatusAndBodyTable) {
  for (const auto& c : kCases) {
    // Puts the row's name into a failure report; the EXPECT checks let the remaining rows run
    // after a mismatch.
    SCOPED_TRACE(c.name);
    AppError error = map_cloud_error(c.status, c.body, c.fallback_message, c.fallback_code);
    EXPECT_EQ(error.message(), c.message);
    EXPECT_EQ(error.code(), c.code);
  }
}

TEST(MapCloudError, DeeplyNestedBodyFallsBack) {
  // 1 << 20 is 1,048,576 opening brackets, none closed. A parser that recursed once per bracket
  // could exhaust the stack, so the body has to end up as unreadable and give the fallback text
  // instead of a crash.
  std::string body(1 << 20, '[');
  AppError error = map_cloud_error(500, body, kLlmFallback, "llm_provider_error");
  EXPECT_EQ(error.message(), "文本服务暂时不可用，请稍后重试（500）");
}

}  // namespace
}  // namespace kivo::cloud
