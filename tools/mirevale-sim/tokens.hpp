#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "support/json.hpp"

// The stand-in's sign-in tokens, JWT-shaped (HS256 under a key made fresh for each run, so tokens
// of an earlier run never verify) and naming their account in "sub", as the core expects of both
// kinds. Refresh tokens are also kept here, so each can be used once.
namespace kivo::sim {

class TokenIssuer {
 public:
  TokenIssuer();

  std::string issue_access(std::string_view user_id, std::chrono::seconds ttl) const;
  // The subject of a token this issuer signed, with type "access", that has not expired.
  std::optional<std::string> verify_access(std::string_view token) const;

  std::string issue_refresh(std::string_view user_id);
  std::optional<std::string> refresh_user(std::string_view token) const;
  void revoke_refresh(std::string_view token);

 private:
  std::string sign(std::string_view signing_input) const;
  std::string signed_token(const json& payload) const;

  std::string key_;
  mutable std::mutex mutex_;
  struct RefreshEntry {
    std::string user_id;
    std::chrono::system_clock::time_point expires;
  };
  std::map<std::string, RefreshEntry, std::less<>> refresh_;
};

}  // namespace kivo::sim
