#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "support/json.hpp"

// The stand-in's sign-in tokens, JWT-shaped (HS256) and naming their account in "sub", as the core
// expects of both kinds. The signing key and the refresh tokens (each usable once) are kept in the
// data folder, so a restarted stand-in keeps its users signed in; a fresh folder gets a fresh key.
namespace kivo::sim {

class TokenIssuer {
 public:
  explicit TokenIssuer(const std::filesystem::path& folder);

  std::string issue_access(std::string_view user_id, std::chrono::seconds ttl) const;
  // The subject of a token this issuer signed, with type "access", that has not expired.
  std::optional<std::string> verify_access(std::string_view token) const;

  std::string issue_refresh(std::string_view user_id);
  std::optional<std::string> refresh_user(std::string_view token) const;
  void revoke_refresh(std::string_view token);

 private:
  std::string sign(std::string_view signing_input) const;
  std::string signed_token(const json& payload) const;

  // Writes the refresh tokens to their file; the mutex is held.
  void save_refresh() const;

  std::filesystem::path refresh_file_;
  std::string key_;
  mutable std::mutex mutex_;
  struct RefreshEntry {
    std::string user_id;
    std::chrono::system_clock::time_point expires;
  };
  std::map<std::string, RefreshEntry, std::less<>> refresh_;
};

}  // namespace kivo::sim
