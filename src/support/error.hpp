#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

#include "support/error_codes.hpp"

namespace kivo {

// The one error of the core: a user-facing sentence and a snake_case code.
// Handlers and services throw it; the dispatcher hands it to the pages as {"message","code"}.
class AppError : public std::exception {
 public:
  AppError(std::string message, std::string_view code)
      : message_(std::move(message)), code_(code) {}

  static AppError error(std::string message) { return {std::move(message), error_code::error}; }
  static AppError not_found(std::string message) {
    return {std::move(message), error_code::not_found};
  }
  static AppError cancelled(std::string message) {
    return {std::move(message), error_code::cancelled};
  }
  static AppError invalid_image(std::string message) {
    return {std::move(message), error_code::invalid_image};
  }
  static AppError llm_provider_error(std::string message) {
    return {std::move(message), error_code::llm_provider_error};
  }
  static AppError video_provider_error(std::string message) {
    return {std::move(message), error_code::video_provider_error};
  }

  const std::string& message() const noexcept { return message_; }
  const std::string& code() const noexcept { return code_; }
  const char* what() const noexcept override { return message_.c_str(); }

  // {"message": ..., "code": ...}, in that order.
  nlohmann::ordered_json to_json() const;

  friend bool operator==(const AppError& a, const AppError& b) {
    return a.message_ == b.message_ && a.code_ == b.code_;
  }

 private:
  std::string message_;
  std::string code_;
};

}  // namespace kivo
