/*
 * Checks the JSON form of `AppError` and the code that each named constructor sets.
 */
#include "support/error.hpp"

#include <gtest/gtest.h>

namespace kivo {
namespace {

TEST(AppError, JsonHasMessageThenCodeOnly) {
  const AppError e{"获取失败: \"x\"\nline", "not_found"};
  // The dumped text is compared, not parsed values, so key order, escaping and the absence of
  // further keys all count.
  EXPECT_EQ(e.to_json().dump(), R"({"message":"获取失败: \"x\"\nline","code":"not_found"})");
}

TEST(AppError, ConstructorsSetTheirCodes) {
  struct Case {
    AppError error;
    const char* code;
  };
  const Case cases[] = {
      {AppError::error(""), "error"},
      {AppError::invalid_image("x"), "invalid_image"},
      {AppError::llm_provider_error("x"), "llm_provider_error"},
      {AppError::video_provider_error("x"), "video_provider_error"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.code(), c.code);
  }
  EXPECT_EQ(AppError::error("").message(), "");
}

}  // namespace
}  // namespace kivo
