/*
 * Reads minisign public keys and signatures, and checks a file's digest against them through
 * OpenSSL. Both parsers split the text into lines, decode the Base64 ones and cut the bytes at
 * fixed places, so verify works on arrays of known size. The digest comes from a Blake2b512 that
 * is updated in file order and finished once. A trusted comment is proven only when the answer is
 * Verdict::verified, as it is the last thing tested.
 */
#include "platform/updater/minisign.hpp"

#include <cstring>
#include <stdexcept>
#include <vector>

#include "support/base64.hpp"

namespace kivo::platform::updater::minisign {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// An algorithm tag of 2 bytes and a key id of 8, then the key of 32 (42 in all) or the signature
// of 64 (74 in all).
constexpr std::size_t kPublicKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;

// The file's lines without their ends (LF, or CR LF); a last line end is optional.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into text, which must outlive them. "a\nb" and "a\nb\n" both give two lines,
  // but a blank line after them counts as a third.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (line.ends_with('\r'))
      line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos)
      break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, std::string_view bytes) {
  // Takes N bytes unchecked, so callers test the decoded size first: 42 - 10 leaves the 32 of a
  // key, 74 - 10 the 64 of a signature.
  std::memcpy(out.data(), bytes.data(), N);
}

bool ed25519_verify(const std::array<std::uint8_t, 32>& key,
                    const std::array<std::uint8_t, 64>& signature, std::string_view message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> public_key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()),
      EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free);
  if (!public_key || !context)
    return false;
  // Ed25519 hashes internally, so no digest is named and the whole message goes in with one call.
  // Only an answer of 1 is a match; errors count as a mismatch.
  return EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, public_key.get()) == 1 &&
         EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

}  // namespace

std::optional<PublicKey> parse_public_key(std::string_view encoded) {
  const auto file = base64::decode(encoded);
  if (!file)
    return std::nullopt;
  const auto lines = lines_of(*file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix))
    return std::nullopt;
  const auto key = base64::decode(lines[1]);
  if (!key || key->size() != kPublicKeyBytes || !key->starts_with("Ed"))
    return std::nullopt;
  PublicKey out;
  copy_into(out.key_id, std::string_view(*key).substr(2, 8));
  copy_into(out.key, std::string_view(*key).substr(10));
  return out;
}

std::optional<Signature> parse_signature(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return std::nullopt;
  }
  const auto signature = base64::decode(lines[1]);
  // The global signature is bare: 64 bytes with no tag or key id.
  const auto global = base64::decode(lines[3]);
  if (!signature || signature->size() != kSignatureBytes || !global || global->size() != 64)
    return std::nullopt;
  const std::string_view algorithm = std::string_view(*signature).substr(0, 2);
  // Both tags parse, so that verify can name the legacy mode instead of the text passing for
  // malformed.
  if (algorithm != "ED" && algorithm != "Ed")
    return std::nullopt;
  Signature out;
  out.prehashed = algorithm == "ED";
  copy_into(out.key_id, std::string_view(*signature).substr(2, 8));
  copy_into(out.signature, std::string_view(*signature).substr(10));
  out.trusted_comment = lines[2].substr(kTrustedPrefix.size());
  copy_into(out.global_signature, *global);
  return out;
}

Blake2b512::Blake2b512() : context_(EVP_MD_CTX_new()) {
  if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_blake2b512(), nullptr) != 1)
    throw std::runtime_error("BLAKE2b-512 is not available");
}

void Blake2b512::update(std::string_view bytes) {
  EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size());
}

Digest Blake2b512::finish() {
  Digest digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_.get(), digest.data(), &length);
  return digest;
}

Verdict verify(const PublicKey& key, const Signature& signature, const Digest& file_digest) {
  if (!signature.prehashed)
    return Verdict::legacy_mode;
  if (signature.key_id != key.key_id)
    return Verdict::other_key;
  const std::string_view digest(reinterpret_cast<const char*>(file_digest.data()),
                                file_digest.size());
  if (!ed25519_verify(key.key, signature.signature, digest))
    return Verdict::bad_signature;
  // The message is the 64 raw signature bytes followed directly by the comment, without its prefix
  // or line end: a comment of 10 bytes makes 74.
  std::string signed_comment(reinterpret_cast<const char*>(signature.signature.data()),
                             signature.signature.size());
  signed_comment += signature.trusted_comment;
  if (!ed25519_verify(key.key, signature.global_signature, signed_comment))
    return Verdict::bad_trusted_comment;
  return Verdict::verified;
}

}  // namespace kivo::platform::updater::minisign
