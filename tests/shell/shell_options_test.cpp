#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "platform/app_folders.hpp"
#include "platform/command_line.hpp"
#include "platform/dialog_script.hpp"
#include "platform/instance_lock.hpp"
#include "platform/navigation.hpp"
#include "testkit/temp_folder.hpp"

namespace kivo::platform {
namespace {

namespace fs = std::filesystem;
using testkit::TempFolder;

TEST(Navigation, OnlyTheAppOriginIsShown) {
  constexpr std::string_view kOrigin = "kivo://localhost";
  struct Case {
    const char* uri;
    bool gesture;
    Navigation expected;
  };
  const Case cases[] = {
      {"kivo://localhost/index.html", false, Navigation::show},
      {"kivo://localhost", false, Navigation::show},
      {"kivo://localhost/projects?id=1", false, Navigation::show},
      {"about:blank", false, Navigation::show},
      {"kivo://localhost.example/", false, Navigation::refuse},
      {"kivo-asset://localhost/x", false, Navigation::refuse},
      {"https://example.org/pay", true, Navigation::hand_to_opener},
      {"HTTP://example.org/", true, Navigation::hand_to_opener},
      {"https://example.org/pay", false, Navigation::refuse},
      {"file:///etc/passwd", true, Navigation::refuse},
      {"data:text/html,hi", true, Navigation::refuse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(navigation_for(c.uri, kOrigin, c.gesture), c.expected);
  }
}

TEST(CommandLine, Options) {
  struct Case {
    std::vector<std::string> arguments;
    bool accepted;
    bool automation;
  };
  const Case cases[] = {
      {{}, true, false},
      {{"--automation"}, true, true},
      {{"--automation", "--dialog-answers", "a.json", "--opener-log", "o.txt"}, true, true},
      {{"--dialog-answers", "a.json"}, false, false},
      {{"--automation", "--dialog-answers"}, false, false},
      {{"--verbose"}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    std::string error;
    const auto parsed = parse_command_line(c.arguments, error);
    ASSERT_EQ(parsed.has_value(), c.accepted);
    if (parsed) {
      EXPECT_EQ(parsed->automation, c.automation);
    } else {
      EXPECT_FALSE(error.empty());
    }
  }
}

TEST(DialogScript, AnswersInOrderAndDismissesWhenOut) {
  TempFolder temp;
  const fs::path file = temp.path() / "answers.json";
  std::ofstream(file) << R"({"pick_folder": ["/tmp/out", null],
                           "pick_files": [["/a.mp4", "/b.mp4"]],
                           "message_dialog": ["删除"]})";
  DialogScript script(file);
  EXPECT_EQ(script.pick_folder(), fs::path("/tmp/out"));
  EXPECT_EQ(script.pick_folder(), std::nullopt);
  EXPECT_EQ(script.pick_folder(), std::nullopt);
  EXPECT_EQ(script.pick_files(), (std::vector<fs::path>{"/a.mp4", "/b.mp4"}));
  EXPECT_TRUE(script.pick_files().empty());
  EXPECT_EQ(script.message_dialog(), "删除");

  // Answers added while the program runs are taken in turn.
  std::ofstream(file) << R"({"message_dialog": ["删除", "取消"]})";
  EXPECT_EQ(script.message_dialog(), "取消");
}

TEST(DialogScript, UnreadableFileDismissesEveryDialog) {
  TempFolder temp;
  DialogScript missing(temp.path() / "missing.json");
  EXPECT_EQ(missing.message_dialog(), std::nullopt);
  std::ofstream(temp.path() / "bad.json") << "{not json";
  DialogScript bad(temp.path() / "bad.json");
  EXPECT_EQ(bad.pick_folder(), std::nullopt);
}

TEST(InstanceLock, OneHolderPerDataRoot) {
  TempFolder temp;
  const fs::path root = temp.path() / "data";
  {
    auto first = InstanceLock::acquire(root);
    ASSERT_TRUE(first);
    EXPECT_EQ((fs::status(root).permissions() & fs::perms::all), fs::perms::owner_all);
    auto second = InstanceLock::acquire(root);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), InstanceLock::Refusal::running_elsewhere);
    EXPECT_TRUE(InstanceLock::acquire(temp.path() / "other"));
  }
  EXPECT_TRUE(InstanceLock::acquire(root));
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name))
      old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(AppFolders, FollowTheXdgBaseFolders) {
  TempFolder temp;
  const ScopedEnv home("HOME", temp.path().c_str());
  struct Case {
    const char* name;
    const char* data_home;
    fs::path data;
  };
  const Case cases[] = {
      {"set", "/srv/data", "/srv/data/com.kivo.creator"},
      {"unset", nullptr, temp.path() / ".local/share/com.kivo.creator"},
      {"relative is ignored", "relative/data", temp.path() / ".local/share/com.kivo.creator"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedEnv data("XDG_DATA_HOME", c.data_home);
    const ScopedEnv cache("XDG_CACHE_HOME", nullptr);
    const auto folders = resolve_app_folders("com.kivo.creator", "/opt/kivo/bin/kivoland");
    ASSERT_TRUE(folders);
    EXPECT_EQ(folders->data, c.data);
    EXPECT_EQ(folders->cache, temp.path() / ".cache/com.kivo.creator");
    EXPECT_EQ(folders->resources, fs::path("/opt/kivo/share/kivoland/resources"));
  }
  fs::create_directories(temp.path() / "bin" / "resources");
  const auto beside = resolve_app_folders("com.kivo.creator", temp.path() / "bin" / "kivoland");
  EXPECT_EQ(beside->resources, temp.path() / "bin" / "resources");
}

}  // namespace
}  // namespace kivo::platform
