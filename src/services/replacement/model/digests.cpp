/*
 * Compares files on disk with known SHA-256 digests, either a single file or a whole runtime
 * folder. Files are hashed piecewise, and one that cannot be read gives no digest and therefore
 * matches nothing. The folder check demands an exact set: each file found must be listed with its
 * digest, and each listed file must be found.
 */
#include "services/replacement/model/digests.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <optional>

#include "runtime/unique_fd.hpp"
#include "services/replacement/model/runtime_install.hpp"
#include "support/hashing.hpp"

namespace kivo::replacement {
namespace {

namespace fs = std::filesystem;

// Read in pieces: a file put in the runtime's place may be of any size.
std::optional<std::string> sha256_hex(const fs::path& file, bool follow_link) {
  // Without follow_link the open itself fails on a link, so the folder check cannot hash a file
  // elsewhere through one, even if the entry changed after its type was looked at.
  const runtime::UniqueFd in(
      ::open(file.c_str(), O_RDONLY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW)));
  if (!in)
    return std::nullopt;
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                        &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
    return std::nullopt;
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      return std::nullopt;
    if (got == 0)
      break;
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got));
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1)
    return std::nullopt;
  return hashing::hex_lower(std::string_view(reinterpret_cast<const char*>(digest.data()), length));
}

}  // namespace

// Digests from the settings replace the shipped ones as a whole; the two are not merged.
const ModelDigests& expected_digests() {
  const auto& given = settings().replacement.model_digests;
  return given ? *given : shipped_digests();
}

bool file_matches(const fs::path& file, std::string_view digest) {
  return sha256_hex(file, true) == digest;
}

bool runtime_matches(const fs::path& runtime_dir, const std::map<std::string, std::string>& files) {
  std::error_code ec;
  std::size_t seen = 0;
  for (fs::recursive_directory_iterator it(runtime_dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    // Looks at the entry itself, not at what a link points to, so a link is neither folder nor
    // regular file and fails the check below.
    const fs::file_type type = it->symlink_status(ec).type();
    if (ec)
      return false;
    if (type == fs::file_type::directory)
      continue;
    // The map's keys are paths relative to the runtime folder with forward slashes, such as
    // "lib/a.so".
    const std::string name = it->path().lexically_relative(runtime_dir).generic_string();
    if (type != fs::file_type::regular)
      return false;
    // Compared with the whole relative path, so a file of the same name in a subfolder must still
    // be listed.
    if (name == kInstalledMarker)
      continue;
    const auto wanted = files.find(name);
    if (wanted == files.end() || sha256_hex(it->path(), false) != wanted->second)
      return false;
    ++seen;
  }
  // Each counted file has a different listed name, so equal counts mean none is missing: 3 listed
  // and 2 found fails. A walk cut short by an error fails too, even with an empty list.
  return !ec && seen == files.size();
}

}  // namespace kivo::replacement
