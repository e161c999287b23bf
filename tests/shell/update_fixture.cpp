#include "shell/update_fixture.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <stdexcept>

#include "runtime/child_process.hpp"
#include "support/base64.hpp"
#include "support/files.hpp"
#include "support/json.hpp"

namespace kivo::platform::updater::testing {
namespace {

namespace fs = std::filesystem;

std::string as_text(const unsigned char* bytes, std::size_t size) {
  return {reinterpret_cast<const char*>(bytes), size};
}

std::string hex_upper(const std::array<std::uint8_t, 8>& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // minisign prints the key id as a little-endian number.
  for (auto it = bytes.rbegin(); it != bytes.rend(); ++it) {
    out += kDigits[*it >> 4];
    out += kDigits[*it & 15];
  }
  return out;
}

std::string ed25519_sign(EVP_PKEY* key, std::string_view message) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free);
  unsigned char signature[64];
  std::size_t length = sizeof(signature);
  if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key) != 1 ||
      EVP_DigestSign(context.get(), signature, &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    throw std::runtime_error("signing failed");
  }
  return as_text(signature, length);
}

std::string blake2b512(std::string_view bytes) {
  unsigned char digest[64];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_blake2b512(), nullptr);
  return as_text(digest, length);
}

}  // namespace

SigningKey::SigningKey() {
  EVP_PKEY* made = nullptr;
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
      EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
  if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
      EVP_PKEY_keygen(context.get(), &made) != 1) {
    throw std::runtime_error("no Ed25519 key made");
  }
  key_.reset(made, EVP_PKEY_free);
  RAND_bytes(key_id_.data(), static_cast<int>(key_id_.size()));
}

std::string SigningKey::public_key() const {
  unsigned char raw[32];
  std::size_t length = sizeof(raw);
  EVP_PKEY_get_raw_public_key(key_.get(), raw, &length);
  const std::string line =
      base64::encode("Ed" + as_text(key_id_.data(), key_id_.size()) + as_text(raw, length));
  return base64::encode("untrusted comment: minisign public key " + hex_upper(key_id_) + "\n" +
                        line + "\n");
}

std::string SigningKey::sign(std::string_view file, std::string_view trusted_comment) const {
  const std::string signature = ed25519_sign(key_.get(), blake2b512(file));
  const std::string global = ed25519_sign(key_.get(), signature + std::string(trusted_comment));
  return "untrusted comment: signature from minisign secret key\n" +
         base64::encode("ED" + as_text(key_id_.data(), key_id_.size()) + signature) + "\n" +
         "trusted comment: " + std::string(trusted_comment) + "\n" + base64::encode(global) + "\n";
}

std::string release_comment(std::string_view version, std::string_view platform) {
  return "timestamp:" + std::to_string(std::time(nullptr)) + "\tfile:kivoland-" +
         std::string(version) + ".tar.gz\tversion:" + std::string(version) +
         "\tplatform:" + std::string(platform);
}

TarBuilder& TarBuilder::file(std::string path, std::string content, mode_t mode) {
  entries_.push_back({std::move(path), AE_IFREG, mode, std::move(content)});
  return *this;
}

TarBuilder& TarBuilder::folder(std::string path) {
  entries_.push_back({std::move(path), AE_IFDIR, 0755, {}});
  return *this;
}

TarBuilder& TarBuilder::symlink(std::string path, std::string target) {
  entries_.push_back({std::move(path), AE_IFLNK, 0777, std::move(target)});
  return *this;
}

TarBuilder& TarBuilder::hardlink(std::string path, std::string target) {
  entries_.push_back({std::move(path), AE_IFREG, 0644, std::move(target), true});
  return *this;
}

TarBuilder& TarBuilder::sparse_file(std::string path, std::int64_t size) {
  entries_.push_back({std::move(path), AE_IFREG, 0644, "x", false, size});
  return *this;
}

TarBuilder& TarBuilder::fifo(std::string path) {
  entries_.push_back({std::move(path), AE_IFIFO, 0644, {}});
  return *this;
}

std::string TarBuilder::bytes() const {
  std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(),
                                                                 archive_write_free);
  archive_write_add_filter_gzip(writer.get());
  archive_write_set_format_pax_restricted(writer.get());
  std::string out;
  archive_write_open(
      writer.get(), &out, nullptr,
      [](archive*, void* data, const void* buffer, std::size_t size) -> la_ssize_t {
        static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), size);
        return static_cast<la_ssize_t>(size);
      },
      nullptr);
  for (const Entry& item : entries_) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                        archive_entry_free);
    archive_entry_set_pathname(entry.get(), item.path.c_str());
    archive_entry_set_filetype(entry.get(), item.type);
    archive_entry_set_perm(entry.get(), item.mode);
    if (item.hard) {
      archive_entry_set_hardlink(entry.get(), item.content.c_str());
    } else if (item.type == AE_IFLNK) {
      archive_entry_set_symlink(entry.get(), item.content.c_str());
    } else if (item.sparse_size > 0) {
      archive_entry_set_size(entry.get(), item.sparse_size);
      archive_entry_sparse_add_entry(entry.get(), 0, static_cast<la_int64_t>(item.content.size()));
    } else if (item.type == AE_IFREG) {
      archive_entry_set_size(entry.get(), static_cast<la_int64_t>(item.content.size()));
    }
    archive_write_header(writer.get(), entry.get());
    if (item.type == AE_IFREG && !item.hard)
      archive_write_data(writer.get(), item.content.data(), item.content.size());
  }
  archive_write_close(writer.get());
  return out;
}

TarBuilder installation_tree(std::string_view version, std::string_view platform) {
  TarBuilder tree;
  tree.file("./kivoland", "#!/bin/sh\necho " + std::string(version) + "\n", 0755)
      .file("./install.json", R"({"platform":")" + std::string(platform) + R"("})")
      .folder("./resources")
      .file("./resources/notes.txt", "resources of " + std::string(version) + "\n");
  return tree;
}

void write_installation(const fs::path& root, std::string_view version) {
  fs::create_directories(root / "resources");
  (void)files::write_file(root / "kivoland", "#!/bin/sh\necho " + std::string(version) + "\n",
                          0755);
  (void)files::write_file(root / "install.json", R"({"platform":"linux-x86_64"})");
  (void)files::write_file(root / "resources" / "notes.txt",
                          "resources of " + std::string(version) + "\n");
}

std::string started_version(const fs::path& program) {
  auto child = runtime::ChildProcess::spawn({.program = program.string(), .args = {}});
  if (!child)
    return {};
  const auto& result = child->wait();
  if (!result.succeeded())
    return {};
  std::string printed = result.stdout_data;
  while (!printed.empty() && printed.back() == '\n')
    printed.pop_back();
  return printed;
}

UpdateScene::UpdateScene() {
  fs::create_directories(root());
  write_installation(root(), kRunning);
}

std::unique_ptr<Updater> UpdateScene::updater(std::optional<std::string> public_key) {
  return std::make_unique<Updater>(
      UpdaterSettings{.feed_url = cloud_.api_base() + "/app/latest",
                      .public_key = public_key.value_or(key_.public_key()),
                      .current_version = kRunning,
                      .platform = kPlatform},
      Installation::of_program(program(), kPlatform));
}

void UpdateScene::write_feed(std::string_view text) {
  fs::create_directories(cloud_.data_dir() / "updates");
  if (!files::write_file(cloud_.data_dir() / "updates" / "latest.json", text))
    throw std::runtime_error("feed not written");
}

void UpdateScene::publish(std::string_view version, const std::string& archive,
                          const std::string& signature, std::string url) {
  const fs::path served = cloud_.data_dir() / "updates" / "files";
  fs::create_directories(served);
  if (!files::write_file(served / "kivoland.tar.gz", archive))
    throw std::runtime_error("archive not written");
  if (url.empty())
    url = cloud_.api_base() + "/app/download/kivoland.tar.gz";
  const json feed = {{"version", version},
                     {"notes", "修复了一些问题\n提升了稳定性"},
                     {"pub_date", "2025-01-01T00:00:00Z"},
                     {"platforms", {{kPlatform, {{"url", url}, {"signature", signature}}}}}};
  write_feed(dump_json(feed));
}

std::size_t UpdateScene::feed_requests() const {
  return cloud_.requests("GET", "/app/latest").size();
}

std::vector<std::string> UpdateScene::beside_installation() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(root().parent_path())) {
    if (entry.path() != root())
      names.push_back(entry.path().filename().string());
  }
  return names;
}

Release signed_release(const SigningKey& key, std::string_view version,
                       std::string_view signed_version) {
  const std::string archive = installation_tree(version).bytes();
  const auto claim = signed_version.empty() ? version : signed_version;
  return {std::string(version), archive, key.sign(archive, release_comment(claim))};
}

}  // namespace kivo::platform::updater::testing
