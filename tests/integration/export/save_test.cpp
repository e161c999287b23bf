/*
 * Saves a source file into a folder picked on a fake platform and checks the resulting name,
 * content, mode and dialogs. SaveFixture prepares the source, the folder and the platform's
 * answers; its save() calls save_export_to_folder and passes on the saved path, or nullopt when
 * the user cancels. The tests change the fixture's fields between saves, and the platform records
 * the dialogs it was asked to show.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "services/export/save.hpp"
#include "support/files.hpp"
#include "testkit/expect_app_error.hpp"
#include "testkit/fake_platform.hpp"
#include "testkit/test_workspace.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using testkit::FakePlatform;
using testkit::TestWorkspace;

// A file that cannot be read yields a marker text, so a comparison fails visibly instead of
// dereferencing an empty optional.
std::string contents(const fs::path& file) {
  return files::read_file(file).value_or("<missing>");
}

std::size_t entries(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
}

// Sets the process's umask for the life of the object.
class Umask {
 public:
  // ::umask sets the new mask and returns the old one, which the destructor puts back.
  explicit Umask(mode_t mask) : before_(::umask(mask)) {}
  ~Umask() { ::umask(before_); }
  // A copy would restore the mask a second time, perhaps after someone else had changed it.
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t before_;
};

struct SaveFixture {
  // Declared first, so it is in force before the other members and the constructor create files,
  // and is restored after they are destroyed.
  Umask mask{022};
  TestWorkspace ws;
  FakePlatform platform;
  fs::path source = ws.root() / "source.png";
  fs::path folder = ws.root() / "chosen";

  SaveFixture() {
    std::ofstream(source) << "picture";
    fs::create_directories(folder);
    platform.picked_folder = folder;
  }
  std::optional<std::string> save(std::string_view name, std::string_view label = "导出漫画") {
    return exports::save_export_to_folder(platform, ws.root() / "exports", label, source, name);
  }
};

TEST(SaveExportToFolder, NumbersOrReplacesSameNamedFiles) {
  SaveFixture f;
  EXPECT_EQ(f.save("漫画.png"), (f.folder / "漫画.png").string());
  EXPECT_TRUE(f.platform.dialogs.empty()) << "no question without a clash";
  EXPECT_EQ(f.platform.folder_titles, std::vector<std::string>{"导出漫画 · 选择保存文件夹"});
  EXPECT_EQ(contents(f.folder / "漫画.png"), "picture");
  struct stat info {};
  ASSERT_EQ(::stat((f.folder / "漫画.png").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u) << "the usual mode under the umask 022";

  // The answer stays set for the saves that follow: 漫画.png is taken, so they get (2) and then (3).
  f.platform.dialog_answer = "保留两份";
  EXPECT_EQ(f.save("漫画.png"), (f.folder / "漫画 (2).png").string());
  EXPECT_EQ(f.save("漫画.png"), (f.folder / "漫画 (3).png").string());
  ASSERT_EQ(f.platform.dialogs.size(), 2u);
  EXPECT_EQ(f.platform.dialogs[0].title, "文件名已存在");
  EXPECT_EQ(f.platform.dialogs[0].message,
            "所选文件夹已存在「漫画.png」。保留两份会自动为新文件编号，替换会覆盖原文件。");
  EXPECT_EQ(f.platform.dialogs[0].buttons, (std::vector<std::string>{"保留两份", "替换", "取消"}));

  fs::remove(f.folder / "漫画 (2).png");
  EXPECT_EQ(f.save("漫画.png"), (f.folder / "漫画 (2).png").string()) << "first free number wins";

  std::ofstream(f.source) << "newer";
  f.platform.dialog_answer = "替换";
  EXPECT_EQ(f.save("漫画.png"), (f.folder / "漫画.png").string());
  EXPECT_EQ(contents(f.folder / "漫画.png"), "newer");

  // "关闭" is none of the three buttons and the empty optional is no answer; both must count as a
  // cancel.
  for (const std::optional<std::string>& answer :
       {std::optional<std::string>("取消"), std::optional<std::string>("关闭"),
        std::optional<std::string>()}) {
    f.platform.dialog_answer = answer;
    EXPECT_EQ(f.save("漫画.png"), std::nullopt);
  }
  // The three are 漫画.png, (2) and (3); the cancelled saves added nothing.
  EXPECT_EQ(entries(f.folder), 3u) << "no temporary file stays behind";
}

TEST(SaveExportToFolder, SavedFileTakesTheModeTheUmaskGives) {
  // The expected mode is 0666 with the mask's bits removed: 022 gives 0644, 077 gives 0600 and 002
  // gives 0664.
  for (const auto& [mask, mode] :
       {std::pair<mode_t, mode_t>{022, 0644}, {077, 0600}, {002, 0664}}) {
    SaveFixture f;
    // Must come after the fixture, whose own mask of 022 would otherwise override it.
    const Umask set(mask);
    ASSERT_TRUE(f.save("漫画.png"));
    struct stat info {};
    ASSERT_EQ(::stat((f.folder / "漫画.png").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, mode) << "umask " << std::oct << mask;
  }
}

TEST(SaveExportToFolder, FolderOrLinkOfTheNameIsNumberedWithoutAsking) {
  SaveFixture f;
  fs::create_directory(f.folder / "漫画.png");
  EXPECT_EQ(f.save("漫画.png"), (f.folder / "漫画 (2).png").string());
  // The link points at the source itself, so writing through it would overwrite the file being
  // saved.
  fs::create_symlink(f.source, f.folder / "图.png");
  EXPECT_EQ(f.save("图.png"), (f.folder / "图 (2).png").string());
  EXPECT_TRUE(f.platform.dialogs.empty());
}

TEST(SaveExportToFolder, SavingOntoItsOwnSourceNeverAsks) {
  SaveFixture f;
  // The picked folder now holds the source, so the clash is with the file being copied; a number
  // is added without offering to replace it.
  f.platform.picked_folder = f.ws.root();
  EXPECT_EQ(f.save("source.png"), (f.ws.root() / "source (2).png").string());
  EXPECT_TRUE(f.platform.dialogs.empty());
}

TEST(SaveExportToFolder, StemIsMadeSafeAndNeverLeavesTheFolder) {
  SaveFixture f;
  // The slashes become underscores and the leading dots go, so the result is one name inside the
  // folder.
  EXPECT_EQ(f.save("../../escape.png"), (f.folder / "_.._escape.png").string());
  EXPECT_EQ(f.save("a.b.png"), (f.folder / "a.b.png").string());
  // CON is a reserved device name on Windows, with or without an extension, hence the underscore.
  EXPECT_EQ(f.save("con.png"), (f.folder / "_con.png").string());
  EXPECT_EQ(entries(f.folder), 3u);
}

TEST(SaveExportToFolder, Refusals) {
  SaveFixture f;
  // The extension must match a permitted one exactly: capitals, a missing or empty extension and
  // gif are refused.
  for (const std::string_view name : {"A.PNG", "noextension", "a.gif", "a."}) {
    SCOPED_TRACE(name);
    testkit::expect_app_error([&] { f.save(name); }, "无效的导出文件名", "error");
  }
  EXPECT_TRUE(f.platform.folder_titles.empty()) << "refused before any dialog";

  f.source = f.ws.root() / "gone.png";
  try {
    f.save("a.png");
    ADD_FAILURE();
  } catch (const AppError& e) {
    EXPECT_TRUE(e.message().starts_with("读取导出文件失败：")) << e.message();
  }
  // The source is opened before the folder is asked for, so a missing one fails without a dialog.
  EXPECT_TRUE(f.platform.folder_titles.empty());

  f.source = f.ws.root() / "source.png";
  f.platform.picked_folder = f.ws.root() / "no-such-folder";
  try {
    f.save("a.png");
    ADD_FAILURE();
  } catch (const AppError& e) {
    EXPECT_TRUE(e.message().starts_with("无法访问保存位置：")) << e.message();
  }

  f.platform.picked_folder.reset();
  EXPECT_EQ(f.save("a.png"), std::nullopt);
  EXPECT_EQ(entries(f.folder), 0u);
}

TEST(SaveExportToFolder, SourceDeletedAfterOpeningIsStillCopied) {
  SaveFixture f;
  // Deletes the source while the folder dialog is up. On POSIX systems an open file stays readable
  // after its name is removed, so the copy works only because the source was opened earlier and is
  // not reopened by path.
  f.platform.while_picking_folder = [&] { fs::remove(f.source); };
  EXPECT_EQ(f.save("a.png", "导出图片"), (f.folder / "a.png").string());
  EXPECT_EQ(contents(f.folder / "a.png"), "picture");
}

}  // namespace
}  // namespace kivo
