/*
 * Signs tokens with HMAC-SHA256 and checks them. Both kinds are built by signed_token but are
 * checked differently: an access token by its signature and payload alone, a refresh token by
 * finding it in the refresh_ map. Issuing or revoking a refresh token rewrites that map's file
 * under the mutex. The key is set during construction and not changed afterwards, so the access
 * methods take no lock.
 */
#include "mirevale-sim/tokens.hpp"

#include <openssl/crypto.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <stdexcept>

#include "support/base64.hpp"
#include "support/files.hpp"
#include "support/json.hpp"
#include "support/settings.hpp"

namespace kivo::sim {
namespace {

constexpr std::chrono::days kRefreshTokenLifetime{30};

std::string random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  // RAND_bytes returns 1 on success; any other result throws, so the zero-filled buffer is never
  // handed out as a key or id.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
    throw std::runtime_error("no random bytes");
  }
  return bytes;
}

std::chrono::system_clock::time_point now() {
  return settings().clock->now();
}

long long unix_seconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

const std::string& header_segment() {
  static const std::string segment = base64::encode_url_nopad(R"({"alg":"HS256","typ":"JWT"})");
  return segment;
}

constexpr std::size_t kKeyBytes = 32;
constexpr std::string_view kKeyFile = "token-key";
constexpr std::string_view kRefreshFile = "refresh-tokens.json";

// The key of an earlier run in this folder, else a new one written there.
std::string signing_key(const std::filesystem::path& file) {
  // A file of any length other than 32 bytes counts as no key and is overwritten. After that,
  // access tokens from earlier runs fail their signature check, while stored refresh tokens still
  // match, as they are looked up by their text.
  if (auto kept = files::read_file(file); kept && kept->size() == kKeyBytes)
    return *kept;
  std::string key = random_bytes(kKeyBytes);
  if (!files::write_file(file, key, 0600))
    throw std::runtime_error("token key not written: " + file.string());
  return key;
}

}  // namespace

TokenIssuer::TokenIssuer(const std::filesystem::path& folder)
    : refresh_file_(folder / kRefreshFile), key_(signing_key(folder / kKeyFile)) {
  const auto text = files::read_file(refresh_file_);
  const auto kept = text ? parse_json_strict(*text) : std::nullopt;
  // A missing file or one that does not parse to an object leaves the map empty instead of
  // stopping the start.
  if (!kept || !kept->is_object())
    return;
  const auto since = now();
  for (const auto& [token, entry] : kept->items()) {
    const auto user = entry.find("user_id");
    const auto expires = entry.find("expires");
    // A malformed entry is skipped by itself; the others still load.
    if (user == entry.end() || !user->is_string() || expires == entry.end() ||
        !expires->is_number_integer())
      continue;
    const std::chrono::system_clock::time_point at{std::chrono::seconds(expires->get<long long>())};
    // Expired tokens are not loaded, so they leave the file at the next save.
    if (at > since)
      refresh_[token] = {user->get<std::string>(), at};
  }
}

void TokenIssuer::save_refresh() const {
  json kept = json::object();
  for (const auto& [token, entry] : refresh_)
    kept[token] = {{"user_id", entry.user_id}, {"expires", unix_seconds(entry.expires)}};
  if (!files::write_file(refresh_file_, dump_json(kept), 0600))
    throw std::runtime_error("refresh tokens not written: " + refresh_file_.string());
}

// Returns the raw MAC, 32 bytes for SHA-256, not hex text; callers encode or compare it as bytes.
std::string TokenIssuer::sign(std::string_view signing_input) const {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_size = 0;
  HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
       reinterpret_cast<const unsigned char*>(signing_input.data()), signing_input.size(), mac,
       &mac_size);
  return std::string(reinterpret_cast<const char*>(mac), mac_size);
}

std::string TokenIssuer::signed_token(const json& payload) const {
  std::string token = header_segment() + "." + base64::encode_url_nopad(dump_json(payload));
  // The signature covers the header, the dot and the payload in encoded form, which is the text
  // verify_access gets by cutting at the last dot.
  token += "." + base64::encode_url_nopad(sign(token));
  return token;
}

std::string TokenIssuer::issue_access(std::string_view user_id, std::chrono::seconds ttl) const {
  return signed_token({{"sub", user_id}, {"exp", unix_seconds(now() + ttl)}, {"typ", "access"}});
}

std::optional<std::string> TokenIssuer::verify_access(std::string_view token) const {
  const auto first_dot = token.find('.');
  const auto last_dot = token.rfind('.');
  // Accepts exactly two dots: "a.b.c" goes on, while "a.b" and "a.b.c.d" are turned down.
  if (first_dot == std::string_view::npos || first_dot == last_dot ||
      token.substr(first_dot + 1, last_dot - first_dot - 1).find('.') != std::string_view::npos) {
    return std::nullopt;
  }
  const auto signature = base64::decode_url_nopad(token.substr(last_dot + 1));
  const auto expected = sign(token.substr(0, last_dot));
  // The sizes must be compared first, because CRYPTO_memcmp reads expected.size() bytes from both
  // buffers. Its running time does not depend on where they differ.
  if (!signature || signature->size() != expected.size() ||
      CRYPTO_memcmp(signature->data(), expected.data(), expected.size()) != 0) {
    return std::nullopt;
  }
  // The payload is decoded only once the signature matches. The header's content is not read, so
  // its "alg" has no influence on the check.
  const auto payload_text =
      base64::decode_url_nopad(token.substr(first_dot + 1, last_dot - first_dot - 1));
  const auto payload = payload_text ? parse_json_strict(*payload_text) : std::nullopt;
  if (!payload || !payload->is_object()) {
    return std::nullopt;
  }
  const auto sub = payload->find("sub");
  const auto exp = payload->find("exp");
  const auto typ = payload->find("typ");
  // The "typ" test keeps out refresh tokens, which carry a valid signature from the same key. A
  // token whose "exp" equals the current second is already expired.
  if (sub == payload->end() || !sub->is_string() || exp == payload->end() ||
      !exp->is_number_integer() || typ == payload->end() || *typ != "access" ||
      exp->get<long long>() <= unix_seconds(now())) {
    return std::nullopt;
  }
  return sub->get<std::string>();
}

std::string TokenIssuer::issue_refresh(std::string_view user_id) {
  const auto expires = now() + kRefreshTokenLifetime;
  // The random id makes every refresh token unique, even two issued in the same second.
  std::string token = signed_token({{"sub", user_id},
                                    {"exp", unix_seconds(expires)},
                                    {"typ", "refresh"},
                                    {"jti", base64::encode_url_nopad(random_bytes(16))}});
  // Held across both the insertion and the save, so that the file is written from a map no other
  // thread is changing.
  std::lock_guard lock{mutex_};
  refresh_[token] = {std::string{user_id}, expires};
  save_refresh();
  return token;
}

// The lookup does not use the token up: it stays good until it expires or revoke_refresh removes
// it.
std::optional<std::string> TokenIssuer::refresh_user(std::string_view token) const {
  std::lock_guard lock{mutex_};
  const auto it = refresh_.find(token);
  if (it == refresh_.end() || it->second.expires <= now()) {
    return std::nullopt;
  }
  return it->second.user_id;
}

void TokenIssuer::revoke_refresh(std::string_view token) {
  std::lock_guard lock{mutex_};
  // An unknown token changes nothing, so the file is not rewritten.
  if (const auto it = refresh_.find(token); it != refresh_.end()) {
    refresh_.erase(it);
    save_refresh();
  }
}

}  // namespace kivo::sim
