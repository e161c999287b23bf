/*
 * Runs the updater from feed to installed program against a simulated server and a scratch
 * installation. A test publishes a release or writes a feed, lets check() find the update and
 * hands the result to download_and_install(). The outcome is judged from outside: by the refusal
 * reason, by the version the installed program reports when started, and by what lies beside the
 * installation folder. Further tests cover which addresses and installations are accepted at all,
 * and the clearing of leftovers at the next start.
 */
#include "platform/updater/updater.hpp"

#include "platform/updater/download.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "shell/update_fixture.hpp"
#include "support/base64.hpp"
#include "support/files.hpp"
#include "support/json.hpp"
#include "testkit/scoped_settings.hpp"

namespace kivo::platform::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::kPlatform;
using testing::kRunning;
using testing::Release;
using testing::signed_release;
using testing::SigningKey;
using testing::TarBuilder;
using testing::UpdateScene;

// Changes the first match only. A missing match is recorded as a test failure and the text comes
// back unchanged, because replace() at npos would throw and end the test without naming the text.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// The signature line of a signature file, decoded, changed and encoded again.
std::string with_signature_line(const std::string& signature,
                                const std::function<void(std::string&)>& change) {
  // The signature is the second line, so it lies between the first and the second newline. The
  // lines around it are copied as they are, which leaves the trusted comment and its own signature
  // untouched. Decoded, the line starts with two bytes for the mode, followed by eight for the key
  // id.
  const auto first = signature.find('\n') + 1;
  const auto end = signature.find('\n', first);
  auto line = base64::decode(std::string_view(signature).substr(first, end - first)).value();
  change(line);
  return signature.substr(0, first) + base64::encode(line) + signature.substr(end);
}

TEST(Updater, AValidUpdateInstallsAndTheProgramStartsAsTheNewVersion) {
  UpdateScene scene;
  const Release release = signed_release(scene.key(), "2.1.2");
  scene.publish("2.1.2", release.archive, release.signature);
  auto updater = scene.updater();

  const auto found = updater->check();
  // The result has two layers: the outer one is empty when the check failed, the inner one when it
  // worked but found nothing newer.
  ASSERT_TRUE(found.has_value()) << found.error().detail;
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version, "2.1.2");
  EXPECT_EQ((*found)->notes, "修复了一些问题\n提升了稳定性");

  const auto installed = updater->download_and_install(**found);
  ASSERT_TRUE(installed.has_value()) << installed.error().detail;
  EXPECT_EQ(testing::started_version(scene.program()), "2.1.2");
  EXPECT_EQ(files::read_file(scene.root() / "resources" / "notes.txt").value_or(""),
            "resources of 2.1.2\n");
  // The old tree is kept, whole, until the new program has started.
  const fs::path previous = scene.root().parent_path() / ".kivoland.previous";
  EXPECT_EQ(scene.beside_installation(), std::vector<std::string>{".kivoland.previous"});
  EXPECT_EQ(testing::started_version(previous / "kivoland"), kRunning);

  // Until the restart the feed offers nothing, and the same update is not installed twice.
  EXPECT_EQ(updater->check().value(), std::nullopt);
  // The update found before the installation is handed in again, so the refusal has to come from
  // the updater remembering what it installed and not from the feed.
  EXPECT_EQ(updater->download_and_install(**found).error().reason, Refusal::already_installed);

  // The new program, once started, removes the old copy.
  auto restarted = scene.updater();
  // A second updater stands for the restarted program; the first one still counts the old copy as
  // needed.
  restarted->remove_leftovers();
  EXPECT_TRUE(scene.beside_installation().empty());
}

TEST(Updater, RefusedUpdatesLeaveTheInstalledProgramAsItWas) {
  UpdateScene scene;
  const SigningKey other_key;
  const Release valid = signed_release(scene.key(), "2.1.2");
  struct Case {
    const char* name;
    std::function<Release()> make;
    Refusal expected;
    std::string url = {};
  };
  // Each case breaks one thing and leaves the rest valid, so the expected reason also pins which
  // check speaks first. The releases are built when the loop calls make, not here.
  const Case cases[] = {
      {"a changed byte of the archive",
       [&] {
         // Flipping one bit is sure to change the byte and keeps the size, so only the digest can
         // tell the difference.
         Release release = valid;
         release.archive[release.archive.size() / 2] ^= 0x01;
         return release;
       },
       Refusal::archive_changed},
      {"an older version's trusted comment changed to the new version",
       [&] {
         Release release = signed_release(scene.key(), "2.1.0");
         release.version = "2.1.2";
         // The signature over the 2.1.0 archive still holds; only the one over the comment breaks.
         // This is why the reason differs from that of a changed archive.
         release.signature = replaced(release.signature, "version:2.1.0", "version:2.1.2");
         return release;
       },
       Refusal::comment_changed},
      {"an older version signed correctly, offered as the new one",
       [&] {
         Release release = signed_release(scene.key(), "2.1.0");
         // Archive, signature and signed comment all agree on 2.1.0. Only the version announced by
         // the feed is raised, so the refusal must come from comparing the two.
         release.version = "2.1.2";
         return release;
       },
       Refusal::version_mismatch},
      {"the running version signed correctly, offered as the new one",
       [&] {
         Release release = signed_release(scene.key(), kRunning);
         release.version = "2.1.2";
         return release;
       },
       Refusal::version_mismatch},
      {"signed for another platform",
       [&] {
         Release release = valid;
         release.signature =
             scene.key().sign(release.archive, testing::release_comment("2.1.2", "linux-aarch64"));
         return release;
       },
       Refusal::platform_mismatch},
      {"a signature by another key", [&] { return signed_release(other_key, "2.1.2"); },
       Refusal::other_key},
      {"another key's signature over an archive that would write outside",
       [&] {
         // Refused for the key, not for the path: nothing is unpacked before the check.
         Release release = valid;
         release.archive =
             testing::installation_tree("2.1.2").file("../escaped", "outside").bytes();
         release.signature = other_key.sign(release.archive, testing::release_comment("2.1.2"));
         return release;
       },
       Refusal::other_key},
      {"another key's signature under this key's id",
       [&] {
         Release release = signed_release(other_key, "2.1.2");
         std::string id;
         // The first call only reads: it copies the eight id bytes at offset 2 of the valid
         // signature and its result is dropped. The second writes them into the other key's
         // signature. The id then matches, so the refusal is archive_changed and not other_key.
         with_signature_line(valid.signature, [&id](std::string& line) { id = line.substr(2, 8); });
         release.signature = with_signature_line(
             release.signature, [&id](std::string& line) { line.replace(2, 8, id); });
         return release;
       },
       Refusal::archive_changed},
      {"a signature of the whole file (legacy mode)",
       [&] {
         Release release = valid;
         // Only the two mode bytes change. The refusal must name the mode before the signature is
         // tried, or the reason would be archive_changed.
         release.signature = with_signature_line(
             release.signature, [](std::string& line) { line.replace(0, 2, "Ed"); });
         return release;
       },
       Refusal::legacy_signature},
      {"a trusted comment without version and platform",
       [&] {
         Release release = valid;
         // The key and both signatures are right here, so what is refused is the comment's lack of
         // a claim.
         release.signature = scene.key().sign(release.archive, "timestamp:1\tfile:x\thashed");
         return release;
       },
       Refusal::unclaimed},
      {"not a signature file",
       [&] {
         Release release = valid;
         release.signature = "untrusted comment: nothing\nbm9wZQ==\n";
         return release;
       },
       Refusal::bad_signature_file},
      {"a correctly signed archive with a path out of the installation",
       [&] {
         Release release = valid;
         // The same archive as in the other key's case above, now signed with the right key, so
         // the check passes and unpacking has to stop at the path.
         release.archive =
             testing::installation_tree("2.1.2").file("../escaped", "outside").bytes();
         release.signature = scene.key().sign(release.archive, testing::release_comment("2.1.2"));
         return release;
       },
       Refusal::bad_archive},
      {"a correctly signed archive without the program",
       [&] {
         Release release = valid;
         // The install.json names the right platform, which leaves the absent program as the
         // reason for refusal.
         release.archive =
             TarBuilder().file("install.json", R"({"platform":"linux-x86_64"})").bytes();
         release.signature = scene.key().sign(release.archive, testing::release_comment("2.1.2"));
         return release;
       },
       Refusal::not_an_installation},
      {"the archive served over plain HTTP from elsewhere", [&] { return valid; },
       Refusal::insecure_address, "http://downloads.example.com/kivoland.tar.gz"},
      {"the archive missing on the server", [&] { return valid; }, Refusal::download_failed,
       "MISSING"},
  };
  // One updater serves all cases, so anything a refused update left behind in it would show in a
  // later case or in the valid update at the end.
  auto updater = scene.updater();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Release release = c.make();
    // MISSING is a marker for an address on the scene's own server where no archive lies. The
    // expected reason is download_failed, so the address itself has to pass the rule on plain
    // HTTP.
    const std::string url =
        c.url == "MISSING" ? scene.cloud().api_base() + "/app/download/gone.tar.gz" : c.url;
    scene.publish(release.version, release.archive, release.signature, url);
    const auto found = updater->check();
    // The check offers even these releases; signature, claim and archive are judged only by
    // download_and_install().
    ASSERT_TRUE(found.has_value() && found->has_value());
    const auto installed = updater->download_and_install(**found);
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error().reason, c.expected) << installed.error().detail;
    EXPECT_FALSE(installed.error().message.empty());
    EXPECT_EQ(testing::started_version(scene.program()), kRunning);
    EXPECT_TRUE(scene.beside_installation().empty());
    // An entry named "../escaped" could land above the folder that beside_installation() lists, so
    // that place is looked at separately.
    EXPECT_FALSE(fs::exists(scene.root().parent_path().parent_path() / "escaped"));
  }

  // Nothing of it sticks: the valid update still installs afterwards.
  scene.publish(valid.version, valid.archive, valid.signature);
  const auto found = updater->check();
  ASSERT_TRUE(found.has_value() && found->has_value());
  ASSERT_TRUE(updater->download_and_install(**found).has_value());
  EXPECT_EQ(testing::started_version(scene.program()), "2.1.2");
}

TEST(Updater, ChecksThatFindNothingOrFailAreToldApart) {
  UpdateScene scene;
  testkit::ScopedSettings settings;
  // Far below the 5 s delay of the slow reply further down, so that case ends by timeout and not
  // with an answer.
  settings->updater.check_timeout = 200ms;
  // A feed that is complete for this platform, so that the version alone decides the outcome.
  const auto feed_of = [&](std::string_view version) {
    return dump_json(
        json{{"version", version},
             {"platforms", {{kPlatform, {{"url", "https://x/a"}, {"signature", "s"}}}}}});
  };
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::optional<Refusal> failure;  // none: the check finds nothing
  };
  // Build metadata does not count in the comparison, so 2.1.1+20250101 equals the running 2.1.1,
  // and 2.1.1-rc.1 ranks below it. Neither is newer, and neither is an error.
  const Case cases[] = {
      {"no feed written: nothing newer (204)", [] {}, std::nullopt},
      {"an older version", [&] { scene.write_feed(feed_of("2.1.0")); }, std::nullopt},
      {"the running version", [&] { scene.write_feed(feed_of("2.1.1")); }, std::nullopt},
      {"the running version with build metadata",
       [&] { scene.write_feed(feed_of("2.1.1+20250101")); }, std::nullopt},
      {"a pre-release of the running version", [&] { scene.write_feed(feed_of("2.1.1-rc.1")); },
       std::nullopt},
      {"bad JSON", [&] { scene.write_feed("{\"version\": \"2.1.2\", "); },
       Refusal::feed_unreadable},
      {"no version", [&] { scene.write_feed(R"({"notes":"x"})"); }, Refusal::feed_unreadable},
      {"not a semantic version", [&] { scene.write_feed(feed_of("v2.1.2")); },
       Refusal::feed_unreadable},
      {"a newer version without this platform",
       [&] { scene.write_feed(R"({"version":"2.1.2","platforms":{"windows-x86_64":{}}})"); },
       Refusal::no_download},
      {"an error status",
       [&] {
         sim::ScriptedReply reply;
         reply.status = 503;
         scene.cloud().queue("GET", "/app/latest", reply);
       },
       Refusal::feed_status},
      {"no answer in time",
       [&] {
         sim::ScriptedReply reply;
         reply.delay = 5s;
         scene.cloud().queue("GET", "/app/latest", reply);
       },
       Refusal::feed_unreachable},
      {"the connection closed without an answer",
       [&] {
         sim::ScriptedReply reply;
         reply.mode = sim::ScriptedReply::Mode::close_without_reply;
         scene.cloud().queue("GET", "/app/latest", reply);
       },
       Refusal::feed_unreachable},
  };
  auto updater = scene.updater();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The feed of the case before must go first, or the cases that write none would read it.
    // Removing a file that is not there is no error.
    fs::remove(scene.cloud().data_dir() / "updates" / "latest.json");
    c.arrange();
    const auto found = updater->check();
    if (c.failure) {
      ASSERT_FALSE(found.has_value());
      EXPECT_EQ(found.error().reason, *c.failure);
    } else {
      ASSERT_TRUE(found.has_value()) << found.error().detail;
      EXPECT_EQ(*found, std::nullopt);
    }
  }
}

TEST(Updater, AFeedThatCannotBeReachedFailsTheCheck) {
  std::string gone;
  {
    // The server lives only in this block. Its address is kept and nothing listens there
    // afterwards.
    sim::SimServer closed;
    gone = closed.api_base() + "/app/latest";
  }
  UpdateScene scene;
  // Built by hand to point at the dead address; key, version, platform and installation are
  // otherwise valid, so only the feed can fail.
  Updater updater({.feed_url = gone,
                   .public_key = scene.key().public_key(),
                   .current_version = kRunning,
                   .platform = kPlatform},
                  Installation::of_program(scene.program(), kPlatform));
  const auto found = updater.check();
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().reason, Refusal::feed_unreachable);
}

// Without a key, or outside a replaceable installation, no update applies and the feed is not
// even asked.
TEST(Updater, WhereNoUpdateAppliesTheCheckFindsNothing) {
  UpdateScene scene;
  const Release release = signed_release(scene.key(), "2.1.2");
  // A valid newer release is on offer throughout, so an empty result cannot come from an empty
  // feed.
  scene.publish("2.1.2", release.archive, release.signature);
  struct Case {
    const char* name;
    std::optional<std::string> key;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"no key built in", "", [] {}},
      {"a key that is not a minisign public key", "c2hvcnQ=", [] {}},
      {"no install.json: installed by the system's packages, or a build folder", std::nullopt,
       [&] { fs::remove(scene.root() / "install.json"); }},
      {"an installation for another platform", std::nullopt,
       [&] {
         // A failed ASSERT returns from this lambda only, and the loop then goes on with the case.
         ASSERT_TRUE(
             files::write_file(scene.root() / "install.json", R"({"platform":"linux-aarch64"})"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rebuilds what an earlier case removed or rewrote, and so has to run before arrange().
    testing::write_installation(scene.root(), kRunning);
    c.arrange();
    auto updater = scene.updater(c.key);
    const auto found = updater->check();
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, std::nullopt);
    // The check hands out no update here, so one is put together by hand. Its address is https,
    // which rules out a refusal for the address.
    EXPECT_EQ(updater->download_and_install({"2.1.2", {}, "https://x/a", release.signature})
                  .error()
                  .reason,
              Refusal::not_applicable);
  }
  EXPECT_EQ(scene.feed_requests(), 0u);
}

// Whether another user (nobody) may replace the installation: run where that user is the caller.
bool replaceable_by_nobody(const fs::path& program) {
  const pid_t child = ::fork();
  if (child == 0) {
    // The group goes first, since after setuid() the process no longer has the right to change it.
    // The child reports through its exit code: 0 for not replaceable, 1 for replaceable, 2 when
    // the change of user failed. It leaves by _exit() so that the test program's exit handlers do
    // not run twice.
    const bool dropped = ::setgid(65534) == 0 && ::setuid(65534) == 0;
    ::_exit(!dropped ? 2 : Installation::of_program(program, kPlatform) ? 1 : 0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 2) << "could not become nobody";
  return WEXITSTATUS(status) == 1;
}

TEST(Updater, AnInstallationTheUserCannotWriteIsNotReplaced) {
  UpdateScene scene;
  ASSERT_TRUE(Installation::of_program(scene.program(), kPlatform).has_value());
  // Permission bits do not hold root back, so as root the question is put to a child running as
  // nobody. The outer folder is opened for passing through first; otherwise nobody could fail to
  // reach the program at all, which is not what is tested.
  if (::geteuid() == 0) {
    ::chmod(scene.root().parent_path().parent_path().c_str(), 0755);
    EXPECT_FALSE(replaceable_by_nobody(scene.program()));
    // Once nobody may write both folders, it is theirs to replace.
    ::chmod(scene.root().c_str(), 0777);
    ::chmod(scene.root().parent_path().c_str(), 0777);
    EXPECT_TRUE(replaceable_by_nobody(scene.program()));
  } else {
    ::chmod(scene.root().c_str(), 0555);
    // Write permission is given back right after, because without it the entries of the folder
    // could not be deleted.
    EXPECT_FALSE(Installation::of_program(scene.program(), kPlatform).has_value());
    ::chmod(scene.root().c_str(), 0755);
  }
}

TEST(Updater, ArchivesComeOverHttpsOrFromThisMachine) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://downloads.example.com/kivoland.tar.gz", true},
      {"HTTPS://downloads.example.com/a", true},
      {"http://127.0.0.1:8797/api/v1/app/download/a", true},
      {"http://localhost/a", true},
      {"http://[::1]:80/a", true},
      {"http://downloads.example.com/a", false},
      {"http://127.0.0.1@downloads.example.com/a", false},
      {"http://localhost.example.com/a", false},
      {"http://127.0.0.1.example.com/a", false},
      {"ftp://127.0.0.1/a", false},
      {"file:///tmp/a", false},
      {"https://", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(is_update_address(c.url), c.allowed);
  }
}

TEST(Updater, LeftoversOfAnUpdateCutShortAreRemovedAtTheNextStart) {
  UpdateScene scene;
  const auto installation = Installation::of_program(scene.program(), kPlatform);
  ASSERT_TRUE(installation.has_value());
  // Lays out both kinds of leftover: a staging folder with half a download, and the previous copy
  // of the installation. The neighbour stands for a program that merely shares the parent folder
  // and must survive.
  const auto staging = installation->make_staging_folder();
  ASSERT_TRUE(staging.has_value());
  ASSERT_TRUE(files::write_file(*staging / "update.tar.gz", "half"));
  fs::create_directories(installation->previous_copy() / "resources");
  const fs::path neighbour = scene.root().parent_path() / "other-program";
  fs::create_directories(neighbour);

  scene.updater()->remove_leftovers();
  EXPECT_EQ(scene.beside_installation(), std::vector<std::string>{"other-program"});
  EXPECT_EQ(testing::started_version(scene.program()), kRunning);
}

}  // namespace
}  // namespace kivo::platform::updater
