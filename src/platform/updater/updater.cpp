/*
 * Asks the feed for a release newer than the running version and, on request, fetches, verifies,
 * unpacks and swaps it in. check() only reports an offer; download_and_install() runs its own
 * address, signature and version checks on the Update it is handed, so it does not rely on where
 * that came from. Both need applies() to pass first, since it vouches for the optionals they
 * dereference. The mutex guards the installed_ flag, which stays set once an install has
 * succeeded.
 */
#include "platform/updater/updater.hpp"

#include "platform/updater/archive.hpp"
#include "platform/updater/download.hpp"
#include "platform/updater/feed.hpp"
#include "platform/updater/release_claim.hpp"
#include "support/http_client.hpp"
#include "support/settings.hpp"

namespace kivo::platform::updater {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMaxArchiveBytes = 1ull << 30;
constexpr const char* kDownloadName = "update.tar.gz";
constexpr const char* kTreeName = "tree";

constexpr const char* kCheckFailed = "检查更新失败";
constexpr const char* kDownloadFailed = "下载更新失败";
constexpr const char* kSignatureRefused = "更新的签名无效，已拒绝安装";
constexpr const char* kArchiveRefused = "更新包无效，已拒绝安装";
constexpr const char* kInstallFailed = "安装更新失败";
constexpr const char* kNotApplicable = "当前安装不支持自动更新";
constexpr const char* kAlreadyInstalled = "更新已安装，请重启应用";

UpdateFailure refused(Refusal reason, const char* message, std::string detail = {}) {
  return {reason, message, std::move(detail)};
}

// Removes the staging folder however the update ends.
class StagingFolder {
 public:
  explicit StagingFolder(fs::path path) : path_(std::move(path)) {}
  ~StagingFolder() {
    // With an error_code a failed removal is not thrown; an exception leaving a destructor would
    // end the program.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

std::string_view this_platform() {
#if defined(__linux__) && defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__linux__) && defined(__aarch64__)
  return "linux-aarch64";
#else
  return "";
#endif
}

// The key and the running version are parsed out of settings_, so settings_ must stay declared
// before them in the class. A version that does not parse leaves current_ empty, and applies() is
// then false.
Updater::Updater(UpdaterSettings settings, std::optional<Installation> installation)
    : settings_(std::move(settings)),
      installation_(std::move(installation)),
      key_(minisign::parse_public_key(settings_.public_key)),
      current_(Version::parse(settings_.current_version)) {}

bool Updater::applies() const {
  return key_ && current_ && installation_ && !settings_.platform.empty();
}

std::expected<std::optional<Update>, UpdateFailure> Updater::check() {
  {
    // Released before the feed is asked, so a slow feed does not hold up an install. An install
    // already under way makes this line wait until it ends.
    std::lock_guard lock(mutex_);
    if (installed_)
      return std::nullopt;
  }
  if (!applies())
    return std::nullopt;
  http::Request request = http::Request::get(settings_.feed_url);
  request.timeout = kivo::settings().updater.check_timeout;
  const auto response = http::send(request);
  if (!response)
    return std::unexpected(
        refused(Refusal::feed_unreachable, kCheckFailed, response.error().detail));
  // The feed's way of saying there is nothing newer.
  if (response->status == 204)
    return std::nullopt;
  if (response->status != 200) {
    return std::unexpected(
        refused(Refusal::feed_status, kCheckFailed, "状态 " + std::to_string(response->status)));
  }
  const auto release = parse_feed(response->body, settings_.platform);
  if (!release)
    return std::unexpected(refused(Refusal::feed_unreadable, kCheckFailed));
  // With 1.2.0 running, an offered 1.2.0 or 1.2.0-rc.1 is no update. This comes before the
  // download test, so a missing platform entry is an error only for a newer release.
  if (release->version <= *current_)
    return std::nullopt;
  if (!release->download)
    return std::unexpected(refused(Refusal::no_download, kCheckFailed, settings_.platform));
  return Update{.version = release->version_text,
                .notes = release->notes,
                .url = release->download->url,
                .signature = release->download->signature};
}

// Ties the downloaded bytes to this update. The signature verdict must come first: only then is
// the trusted comment known to be the signer's, and its claim worth reading. Needs key_ and
// current_ to be set.
std::expected<void, UpdateFailure> Updater::verify(const Update& update,
                                                   const minisign::Signature& signature,
                                                   const minisign::Digest& digest) const {
  switch (minisign::verify(*key_, signature, digest)) {
    case minisign::Verdict::verified:
      break;
    case minisign::Verdict::legacy_mode:
      return std::unexpected(refused(Refusal::legacy_signature, kSignatureRefused));
    case minisign::Verdict::other_key:
      return std::unexpected(refused(Refusal::other_key, kSignatureRefused));
    case minisign::Verdict::bad_signature:
      return std::unexpected(refused(Refusal::archive_changed, kSignatureRefused));
    case minisign::Verdict::bad_trusted_comment:
      return std::unexpected(refused(Refusal::comment_changed, kSignatureRefused));
  }
  const auto claim = parse_release_claim(signature.trusted_comment);
  if (!claim)
    return std::unexpected(
        refused(Refusal::unclaimed, kSignatureRefused, signature.trusted_comment));
  // Compared as text, so the spelling must match exactly: 1.2.0+a and 1.2.0+b differ here, though
  // they rank equal in the ordering used below.
  if (claim->version != update.version) {
    return std::unexpected(refused(Refusal::version_mismatch, kSignatureRefused,
                                   claim->version + " ≠ " + update.version));
  }
  if (claim->platform != settings_.platform)
    return std::unexpected(refused(Refusal::platform_mismatch, kSignatureRefused, claim->platform));
  // An older release that is correctly signed and offered under its true number passes the two
  // comparisons above and is refused here.
  const auto signed_version = Version::parse(claim->version);
  if (!signed_version || *signed_version <= *current_)
    return std::unexpected(refused(Refusal::not_newer, kSignatureRefused, claim->version));
  return {};
}

std::expected<void, UpdateFailure> Updater::download_and_install(const Update& update) {
  // Held through the download and the swap, so a second caller waits and, if the first succeeded,
  // finds installed_ set.
  std::lock_guard lock(mutex_);
  if (installed_)
    return std::unexpected(refused(Refusal::already_installed, kAlreadyInstalled));
  if (!applies())
    return std::unexpected(refused(Refusal::not_applicable, kNotApplicable));
  if (!is_update_address(update.url))
    return std::unexpected(refused(Refusal::insecure_address, kDownloadFailed, update.url));
  const auto signature = minisign::parse_signature(update.signature);
  if (!signature)
    return std::unexpected(refused(Refusal::bad_signature_file, kSignatureRefused));

  auto made = installation_->make_staging_folder();
  if (!made)
    return std::unexpected(refused(Refusal::install_failed, kInstallFailed, made.error()));
  // From here on every return, failed or not, deletes the archive and whatever is left of the
  // tree.
  const StagingFolder staging(std::move(*made));
  const fs::path archive = staging.path() / kDownloadName;
  const auto digest = download_file(update.url, archive, kMaxArchiveBytes,
                                    kivo::settings().updater.download_timeout);
  if (!digest)
    return std::unexpected(refused(Refusal::download_failed, kDownloadFailed, digest.error()));
  if (auto verified = verify(update, *signature, *digest); !verified)
    return verified;

  const fs::path tree = staging.path() / kTreeName;
  std::error_code ec;
  fs::create_directory(tree, ec);
  if (ec)
    return std::unexpected(refused(Refusal::install_failed, kInstallFailed, ec.message()));
  if (auto unpacked = unpack_tar_gz(archive, tree); !unpacked)
    return std::unexpected(refused(Refusal::bad_archive, kArchiveRefused, unpacked.error()));
  // Asked before the swap, so a refused tree never reaches swap_in().
  if (!installation_->accepts(tree))
    return std::unexpected(refused(Refusal::not_an_installation, kArchiveRefused));
  if (auto swapped = installation_->swap_in(tree); !swapped)
    return std::unexpected(refused(Refusal::install_failed, kInstallFailed, swapped.error()));
  // Set only after the swap, so a failed attempt can be repeated; after a success check() reports
  // nothing and further installs are refused.
  installed_ = true;
  return {};
}

void Updater::remove_leftovers() {
  std::lock_guard lock(mutex_);
  if (installation_)
    installation_->remove_leftovers();
}

}  // namespace kivo::platform::updater
