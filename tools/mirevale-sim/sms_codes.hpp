#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kivo::sim {

// Verification codes the stand-in pretends to text. Nothing is sent anywhere: each code is printed
// on standard output and appended to "sms.log" in the data folder, where the tester reads it.
class SmsCodes {
 public:
  static constexpr std::chrono::seconds kResendAfter{60};
  static constexpr std::chrono::minutes kValidFor{5};
  static constexpr int kMaxWrongAttempts = 5;

  explicit SmsCodes(std::filesystem::path outbox);

  enum class Sent { sent, too_soon };
  Sent send(std::string_view phone, std::string_view scene);
  // True once for the right, unexpired code of this phone and scene; the code is then used up.
  // Too many wrong tries use it up as well.
  bool consume(std::string_view phone, std::string_view scene, std::string_view code);

 private:
  struct Entry {
    std::string code;
    std::chrono::steady_clock::time_point sent;
    int wrong_attempts = 0;
    bool used = false;
  };

  std::filesystem::path outbox_;
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Entry, std::less<>> entries_;
};

}  // namespace kivo::sim
