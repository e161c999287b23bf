#pragma once

#include <openssl/evp.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mirevale-sim/sim_server.hpp"
#include "platform/updater/updater.hpp"
#include "testkit/temp_folder.hpp"

// What the update tests make at run time: a signing key pair, signed archives, installations.
namespace kivo::platform::updater::testing {

// An Ed25519 key pair made for one test, signing as minisign does in its default mode: the
// signature covers the file's BLAKE2b-512 digest, the global signature the signature and the
// trusted comment.
class SigningKey {
 public:
  SigningKey();

  // The program's form: Base64 of the minisign public-key file.
  std::string public_key() const;
  std::string sign(std::string_view file, std::string_view trusted_comment) const;

 private:
  std::shared_ptr<EVP_PKEY> key_;
  std::array<std::uint8_t, 8> key_id_{};
};

// The trusted comment of a release, in minisign's tab-separated form.
std::string release_comment(std::string_view version, std::string_view platform = "linux-x86_64");

// A gzip-compressed tar archive, entry by entry, the harmful kinds included.
class TarBuilder {
 public:
  TarBuilder& file(std::string path, std::string content, mode_t mode = 0644);
  TarBuilder& folder(std::string path);
  TarBuilder& symlink(std::string path, std::string target);
  TarBuilder& hardlink(std::string path, std::string target);
  TarBuilder& fifo(std::string path);
  // A sparse file of `size` bytes whose only data is "x" at its start.
  TarBuilder& sparse_file(std::string path, std::int64_t size);
  std::string bytes() const;

 private:
  struct Entry {
    std::string path;
    mode_t type;
    mode_t mode;
    std::string content;  // a file's bytes, a link's target
    bool hard = false;
    std::int64_t sparse_size = 0;  // a sparse file's size, holes included
  };
  std::vector<Entry> entries_;
};

// An installation of the program at `version`: the program is a script printing its version,
// beside install.json and one resource file.
TarBuilder installation_tree(std::string_view version, std::string_view platform = "linux-x86_64");
void write_installation(const std::filesystem::path& root, std::string_view version);

// What the program of an installation prints when started; empty when it does not start.
std::string started_version(const std::filesystem::path& program);

inline constexpr const char* kPlatform = "linux-x86_64";
inline constexpr const char* kRunning = "2.1.1";

// An installation of 2.1.1 in a temp folder, the stand-in serving the feed and the archives,
// and the key the program trusts.
class UpdateScene {
 public:
  UpdateScene();

  std::filesystem::path root() const { return temp_.path() / "opt" / "kivoland"; }
  std::filesystem::path program() const { return root() / "kivoland"; }
  const SigningKey& key() const { return key_; }
  sim::SimServer& cloud() { return cloud_; }

  // An updater of the installation, trusting the scene's key unless given another.
  std::unique_ptr<Updater> updater(std::optional<std::string> public_key = std::nullopt);

  void write_feed(std::string_view text);
  // Serves the archive and a feed offering `version` with it, from `url` when given.
  void publish(std::string_view version, const std::string& archive, const std::string& signature,
               std::string url = {});

  std::size_t feed_requests() const;
  // Names beside the installation: staging folders and kept copies.
  std::vector<std::string> beside_installation() const;

 private:
  testkit::TempFolder temp_;
  sim::SimServer cloud_;
  SigningKey key_;
};

// A release: the version the feed offers, its archive and signature file.
struct Release {
  std::string version;
  std::string archive;
  std::string signature;
};

// A correctly signed release of `version`, its trusted comment naming `signed_version` if given.
Release signed_release(const SigningKey& key, std::string_view version,
                       std::string_view signed_version = {});

}  // namespace kivo::platform::updater::testing
