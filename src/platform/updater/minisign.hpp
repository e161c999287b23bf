#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Ed25519 signatures in the minisign file format. A signature file has four lines: an untrusted
// comment, the signature of the file, a trusted comment and a global signature over the
// signature and the trusted comment, so the trusted comment cannot be changed without the key.
namespace kivo::platform::updater::minisign {

using KeyId = std::array<std::uint8_t, 8>;
using Digest = std::array<std::uint8_t, 64>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

// The key as the program carries it: Base64 of a minisign public-key file (its untrusted comment
// line, then the key line).
std::optional<PublicKey> parse_public_key(std::string_view encoded);

struct Signature {
  // "ED" signs the file's BLAKE2b-512 digest; the legacy "Ed" signs the file itself.
  bool prehashed = false;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

std::optional<Signature> parse_signature(std::string_view text);

// BLAKE2b-512, fed piece by piece while a file arrives.
class Blake2b512 {
 public:
  Blake2b512();
  void update(std::string_view bytes);
  Digest finish();

 private:
  struct Free {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> context_;
};

enum class Verdict {
  verified,
  legacy_mode,          // an "Ed" signature, which needs the whole file rather than its digest
  other_key,            // made with a key of another id
  bad_signature,        // the file is not the one that was signed
  bad_trusted_comment,  // the trusted comment is not the one that was signed
};

// Checks the signature of a file, given the file's BLAKE2b-512 digest, and then the trusted
// comment.
Verdict verify(const PublicKey& key, const Signature& signature, const Digest& file_digest);

}  // namespace kivo::platform::updater::minisign
