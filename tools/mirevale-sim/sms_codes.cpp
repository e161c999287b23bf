/*
 * Issues six-digit codes and checks them, with one entry per pair of phone and scene. A new send
 * replaces that entry, so the older code stops working and the count of wrong tries starts again.
 */
#include "mirevale-sim/sms_codes.hpp"

#include <cstdio>
#include <fstream>
#include <random>

namespace kivo::sim {
namespace {

std::string new_code() {
  std::random_device device;
  std::uniform_int_distribution<int> digit{0, 9};
  std::string code(6, '0');
  for (auto& c : code) {
    c = static_cast<char>('0' + digit(device));
  }
  return code;
}

}  // namespace

SmsCodes::SmsCodes(std::filesystem::path outbox) : outbox_(std::move(outbox)) {}

SmsCodes::Sent SmsCodes::send(std::string_view phone, std::string_view scene) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock{mutex_};
  auto key = std::pair{std::string{phone}, std::string{scene}};
  // Age alone decides here, so a code already used still holds back the next: 59 seconds after a
  // send the answer is too_soon, at 60 a new code goes out.
  if (const auto it = entries_.find(key);
      it != entries_.end() && now - it->second.sent < kResendAfter) {
    return Sent::too_soon;
  }
  auto& entry = entries_[std::move(key)];
  entry = Entry{new_code(), now};
  const std::string line = "短信验证码 [" + std::string{scene} + "] " + std::string{phone} + ": " +
                           entry.code + "（" + std::to_string(kValidFor.count()) + " 分钟内有效）";
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  std::ofstream{outbox_, std::ios::app} << line << '\n';
  return Sent::sent;
}

bool SmsCodes::consume(std::string_view phone, std::string_view scene, std::string_view code) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock{mutex_};
  const auto it = entries_.find(std::pair{std::string{phone}, std::string{scene}});
  if (it == entries_.end()) {
    return false;
  }
  auto& entry = it->second;
  // A code exactly five minutes old still passes.
  if (entry.used || now - entry.sent > kValidFor) {
    return false;
  }
  if (entry.code != code) {
    // The fifth wrong try reaches the limit and marks the entry used, so the right code fails
    // after it.
    entry.used = ++entry.wrong_attempts >= kMaxWrongAttempts;
    return false;
  }
  entry.used = true;
  return true;
}

}  // namespace kivo::sim
