/*
 * Drives the updater and restart operations by the names and JSON arguments that the pages send,
 * against a scene with its own release feed and installed program. The order matters: a check
 * records what is offered, an install accepts that version alone, and a restart is a separate
 * call. Results are compared as whole JSON envelopes, and the installed version shows whether the
 * program was really replaced.
 */
#include "platform/plugin_operations.hpp"

#include <gtest/gtest.h>

#include "shell/update_fixture.hpp"
#include "testkit/fake_platform.hpp"

namespace kivo::platform {
namespace {

using updater::testing::UpdateScene;

// Comparing dumped text means that the order of the keys and the exact messages count too.
std::string envelope(const app::Outcome& outcome) {
  return dump_json(outcome.envelope());
}

TEST(PluginOperations, CheckInstallAndRestartAsThePagesCallThem) {
  UpdateScene scene;
  const auto release = updater::testing::signed_release(scene.key(), "2.1.2");
  scene.publish("2.1.2", release.archive, release.signature);
  auto updater = scene.updater();
  testkit::FakePlatform platform;
  PluginOperations operations(*updater, platform);

  EXPECT_EQ(envelope(operations.call("plugin:updater|check", "{}")),
            R"({"ok":true,"value":{"version":"2.1.2","body":"修复了一些问题\n提升了稳定性"}})");
  // Only the update the check offered is installed.
  EXPECT_EQ(
      envelope(operations.call("plugin:updater|download_and_install", R"({"version":"2.1.3"})")),
      R"({"ok":false,"error":{"message":"没有可安装的更新，请重新检查更新","code":"error"}})");
  // The refused request for 2.1.3 did not use up the offer, so 2.1.2 can still be installed.
  EXPECT_EQ(
      envelope(operations.call("plugin:updater|download_and_install", R"({"version":"2.1.2"})")),
      R"({"ok":true,"value":null})");
  EXPECT_EQ(updater::testing::started_version(scene.program()), "2.1.2");
  // Installing replaces the program on disk but does not restart it; the count rises with the
  // separate restart call.
  EXPECT_EQ(platform.restarts, 0);
  EXPECT_EQ(envelope(operations.call("plugin:process|restart", "{}")),
            R"({"ok":true,"value":null})");
  EXPECT_EQ(platform.restarts, 1);
}

TEST(PluginOperations, FailuresArriveAsErrorsAndNothingOfferedInstallsNothing) {
  UpdateScene scene;
  auto updater = scene.updater();
  testkit::FakePlatform platform;
  PluginOperations operations(*updater, platform);

  // Finding no update is a success with a null value, which the pages can tell from a failed check
  // such as the one below.
  EXPECT_EQ(envelope(operations.call("plugin:updater|check", "{}")), R"({"ok":true,"value":null})");
  EXPECT_EQ(
      envelope(operations.call("plugin:updater|download_and_install", R"({"version":"2.1.2"})")),
      R"({"ok":false,"error":{"message":"没有可安装的更新，请重新检查更新","code":"error"}})");

  scene.write_feed("not json");
  EXPECT_EQ(envelope(operations.call("plugin:updater|check", "{}")),
            R"({"ok":false,"error":{"message":"检查更新失败","code":"error"}})");

  const auto release = updater::testing::signed_release(scene.key(), "2.1.2");
  std::string spoiled = release.archive;
  // Flipping one bit in the middle keeps the archive's size but no longer matches the signature,
  // which was made over the unspoiled bytes.
  spoiled[spoiled.size() / 2] ^= 0x01;
  scene.publish("2.1.2", spoiled, release.signature);
  // This check has to come first: without an offered version the install would stop at the
  // "nothing to install" error and never reach the signature.
  operations.call("plugin:updater|check", "{}");
  EXPECT_EQ(
      envelope(operations.call("plugin:updater|download_and_install", R"({"version":"2.1.2"})")),
      R"({"ok":false,"error":{"message":"更新的签名无效，已拒绝安装","code":"error"}})");
  // The refusal must leave the running version in place.
  EXPECT_EQ(updater::testing::started_version(scene.program()), updater::testing::kRunning);
}

TEST(PluginOperations, OnlyTheOperationsThePagesUseAreTaken) {
  for (const char* name :
       {"plugin:updater|check", "plugin:updater|download_and_install", "plugin:process|restart"}) {
    EXPECT_TRUE(PluginOperations::is_operation(name)) << name;
  }
  // Names must match in full: "download" and "install" are refused on their own although the
  // combined operation is taken, and so is a known name with a space after it.
  for (const char* name :
       {"plugin:updater|download", "plugin:updater|install", "plugin:process|exit",
        "plugin:dialog|open", "plugin:opener|open_url", "ping", "plugin:updater|check "}) {
    EXPECT_FALSE(PluginOperations::is_operation(name)) << name;
  }
}

}  // namespace
}  // namespace kivo::platform
