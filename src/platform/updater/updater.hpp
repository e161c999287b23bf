#pragma once

#include <expected>
#include <mutex>
#include <optional>
#include <string>

#include "platform/updater/installation.hpp"
#include "platform/updater/minisign.hpp"
#include "platform/updater/version.hpp"

namespace kivo::platform::updater {

// The platform name of this build in the update feed and in the signed trusted comments; empty
// where the program makes no updates.
std::string_view this_platform();

struct UpdaterSettings {
  std::string feed_url;
  // Base64 of the minisign public-key file updates are signed with; empty turns updates off.
  std::string public_key;
  std::string current_version;
  std::string platform;
};

// A newer version the feed offers, with where to fetch it and its signature.
struct Update {
  std::string version;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;
};

enum class Refusal {
  feed_unreachable,     // no answer from the feed
  feed_status,          // the feed answered with an error status
  feed_unreadable,      // not JSON, or no semantic version in it
  no_download,          // a newer version, but nothing for this platform
  insecure_address,     // the archive would come over plain HTTP from elsewhere
  download_failed,      // the archive did not arrive whole
  bad_signature_file,   // the signature is not a minisign signature file
  legacy_signature,     // a signature of the whole file ("Ed") instead of its digest
  other_key,            // signed with another key
  archive_changed,      // the archive is not the one that was signed
  comment_changed,      // the trusted comment is not the one that was signed
  unclaimed,            // the trusted comment names no version and platform
  version_mismatch,     // the signed version is not the one the feed offers
  platform_mismatch,    // signed for another platform
  not_newer,            // the signed version is not newer than the running one
  bad_archive,          // could not be unpacked safely
  not_an_installation,  // the unpacked tree lacks the program or names another platform
  install_failed,       // the tree could not take the installation's place
  not_applicable,       // updates are off, or this installation cannot be replaced
  already_installed,    // an update is installed and waits for the restart
};

struct UpdateFailure {
  Refusal reason;
  std::string message;  // a sentence for the pages
  std::string detail;   // what exactly went wrong, for tests and the log
};

// Checks the feed, and downloads, verifies and installs what it offers. The archive's signature
// and its trusted comment are checked before anything of it is unpacked; the unpacked tree
// replaces the installation folder, whose old tree stays beside it until the new program has
// started (remove_leftovers). Safe to call from several threads.
class Updater {
 public:
  Updater(UpdaterSettings settings, std::optional<Installation> installation);

  // The newer version the feed offers; none when there is none or no update applies here.
  std::expected<std::optional<Update>, UpdateFailure> check();

  // Installs an update check() gave. The program itself is not restarted here.
  std::expected<void, UpdateFailure> download_and_install(const Update& update);

  // Called once the program has started: the previous copy is no longer needed.
  void remove_leftovers();

 private:
  bool applies() const;
  std::expected<void, UpdateFailure> verify(const Update& update,
                                            const minisign::Signature& signature,
                                            const minisign::Digest& digest) const;

  UpdaterSettings settings_;
  std::optional<Installation> installation_;
  std::optional<minisign::PublicKey> key_;
  std::optional<Version> current_;
  std::mutex mutex_;  // one download and install at a time
  bool installed_ = false;
};

}  // namespace kivo::platform::updater
