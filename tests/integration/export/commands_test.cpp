/*
 * Drives the export commands by name with JSON arguments, as a signed-in session, and checks the
 * replies and the files they leave. The fixture adds project and shot rows to the workspace's
 * database and puts image bytes in its storage folder. export_zip and export_comic_strip park
 * their result in the export folder and return its temp_path with a filename; save_export_file
 * takes both and brings the file to the picked folder. export_project_image needs no parked file
 * and saves a stored image directly. The refusal tests also check that nothing stays parked.
 */
#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/pool.hpp"
#include "support/files.hpp"
#include "testkit/command_harness.hpp"
#include "testkit/project_rows.hpp"
#include "testkit/test_images.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using app::Outcome;
using testkit::CommandHarness;
using testkit::ProjectRows;
using testkit::Session;
using testkit::value_of;
using Kind = app::Outcome::Kind;

struct ZipEntry {
  std::string name;
  std::string bytes;
  std::uint16_t method;
  std::uint32_t unix_mode;
};

// Opens the archive from memory and copies out what the tests compare, checking on the way that
// each entry carries Unix attributes and the date 1 January 1980.
std::vector<ZipEntry> unzip(const std::string& archive) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer: it stays the caller's, and must outlive the open
  // archive because it is not copied.
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  zip_t* zip = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  zip_error_fini(&error);
  EXPECT_NE(zip, nullptr);
  std::vector<ZipEntry> entries;
  // EXPECT_NE records the failure but does not stop the function, so a failed open has to return
  // before the handle is used.
  if (!zip)
    return entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    zip_stat_t stat;
    zip_stat_index(zip, zip_uint64_t(i), 0, &stat);
    // stat.size is the uncompressed size, so one read into a buffer of this length takes the whole
    // entry.
    std::string bytes(stat.size, '\0');
    zip_file_t* file = zip_fopen_index(zip, zip_uint64_t(i), 0);
    zip_fread(file, bytes.data(), stat.size);
    zip_fclose(file);
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(zip, zip_uint64_t(i), 0, &system, &attributes);
    // For entries made on Unix the upper 16 bits of the external attributes hold the file mode,
    // hence the shift.
    entries.push_back({stat.name, bytes, stat.comp_method, attributes >> 16});
    EXPECT_EQ(system, ZIP_OPSYS_UNIX);
    struct tm local {};
    // A zip stores a local date without a time zone and libzip turns it into a time_t in the local
    // zone; localtime_r undoes that, so the check holds in any zone.
    localtime_r(&stat.mtime, &local);
    EXPECT_EQ(local.tm_year + 1900, 1980);
    EXPECT_EQ(local.tm_mon, 0);
    EXPECT_EQ(local.tm_mday, 1);
  }
  zip_close(zip);
  return entries;
}

class ExportCommands : public ::testing::Test {
 protected:
  Workspace workspace() { return *core.state().workspace(*Uuid::parse(session.id)); }

  // A shot at the index with a selected image of these bytes, or none.
  std::string shot(const std::string& project, std::int64_t index, std::optional<std::string> bytes,
                   const std::string& ext = "png") {
    const std::string shot_id = rows.shot(project, index);
    // Without bytes only the shot row is made, which gives a shot that has no picture to export.
    if (bytes) {
      const std::string key = testkit::storage_key(ext);
      EXPECT_TRUE(files::write_file(workspace().storage_dir / key, *bytes));
      rows.shot_image(shot_id, key, true);
      // Keys are kept in the order of creation, so keys.back() is the file of the latest shot that
      // has an image.
      keys.push_back(key);
    }
    return shot_id;
  }
  Outcome call(std::string_view name, json args) { return core.call(session, name, args); }
  ojson error_of(const Outcome& outcome) {
    // On an unexpected success the whole envelope is printed, since the empty error alone would
    // not tell what came back.
    EXPECT_EQ(outcome.kind, Kind::error) << outcome.envelope().dump();
    return outcome.error;
  }
  std::vector<fs::path> export_files() {
    std::vector<fs::path> out;
    // The folder need not exist before the first export, and directory_iterator throws on a
    // missing one; a missing folder counts as empty.
    if (fs::exists(workspace().export_dir))
      for (const auto& entry : fs::directory_iterator(workspace().export_dir))
        out.push_back(entry.path());
    return out;
  }

  // The order of these members matters: session is opened on core, and rows calls workspace(),
  // which reads both. Moving rows up would use members that are not yet constructed.
  CommandHarness core;
  Session session = core.open_account();
  ProjectRows rows{*workspace().pool};
  std::vector<std::string> keys;
};

TEST_F(ExportCommands, ZipHoldsTheSelectedImagesInStoryboardOrder) {
  const std::string project = rows.project("comic", "我的 漫画!");
  // Shots are added out of order and index 1 has no image. The archive must therefore sort by
  // index and number the images that are left without a gap: indexes 0, 2 and 3 become 01, 02 and
  // 03.
  shot(project, 2, "third-png");
  shot(project, 0, "first-png");
  shot(project, 1, std::nullopt);
  shot(project, 3, "fourth-jpg", "jpg");

  const ojson out = value_of(call("export_zip", {{"projectId", project}}));
  // The space and the exclamation mark of the project name are dropped from the filename.
  EXPECT_EQ(out["filename"], "我的漫画.zip");
  const std::string temp = out["temp_path"];
  // Comparing the whole dumped object also catches an additional key in the reply.
  EXPECT_EQ(out.dump(), ojson({{"filename", "我的漫画.zip"}, {"temp_path", temp}}).dump());
  // 32 characters of random-looking stem plus the 4 of ".zip" make 36.
  ASSERT_EQ(temp.size(), 36u);
  EXPECT_TRUE(temp.ends_with(".zip"));

  const auto archive = files::read_file(workspace().export_dir / temp);
  ASSERT_TRUE(archive);
  const auto entries = unzip(*archive);
  ASSERT_EQ(entries.size(), 3u);
  const std::string names[] = {"01.png", "02.png", "03.jpg"};
  const std::string bytes[] = {"first-png", "third-png", "fourth-jpg"};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(entries[i].name, names[i]);
    EXPECT_EQ(entries[i].bytes, bytes[i]);
    // Entries are stored as they are, without compression.
    EXPECT_EQ(entries[i].method, ZIP_CM_STORE);
    // 0100000 marks a regular file and 0644 gives its permissions.
    EXPECT_EQ(entries[i].unix_mode, 0100644u);
  }
}

TEST_F(ExportCommands, ZipNamesHaveAtLeastTwoDigits) {
  const std::string project = rows.project("comic", "长篇");
  // A hundred shots take the numbering from two digits to three: index 8 becomes 09 and index 99
  // becomes 100. The last one is a webp to show that the extension follows the individual image.
  for (int i = 0; i < 100; ++i)
    shot(project, i, "p" + std::to_string(i), i == 99 ? "webp" : "png");
  const ojson out = value_of(call("export_zip", {{"projectId", project}}));
  const auto entries =
      unzip(*files::read_file(workspace().export_dir / std::string(out["temp_path"])));
  ASSERT_EQ(entries.size(), 100u);
  EXPECT_EQ(entries[8].name, "09.png");
  EXPECT_EQ(entries[99].name, "100.webp");
}

TEST_F(ExportCommands, ComicExportRefusals) {
  const std::string empty = rows.project("comic", "空");
  // The project does have a shot, so the refusal comes from the lack of an image and not from an
  // empty storyboard.
  shot(empty, 0, std::nullopt);
  const std::string missing_file = rows.project("comic", "缺图");
  shot(missing_file, 0, "png");
  // The database row stays while its file goes, so the export finds an image to include and fails
  // only on reading it.
  fs::remove(workspace().storage_dir / keys.back());

  for (const std::string_view command : {"export_zip", "export_comic_strip"}) {
    SCOPED_TRACE(command);
    // Both commands get the same arguments, mode included, and must refuse in the same words.
    json args = {{"projectId", "no-such-project"}, {"mode", "strip"}};
    EXPECT_EQ(error_of(call(command, args)),
              ojson({{"message", "项目不存在"}, {"code", "not_found"}}));
    args["projectId"] = empty;
    EXPECT_EQ(error_of(call(command, args)),
              ojson({{"message", "没有可导出的分镜图"}, {"code", "no_images"}}));
  }
  const ojson error = error_of(call("export_zip", {{"projectId", missing_file}}));
  EXPECT_EQ(error["message"], "读取分镜图失败: No such file or directory");
  EXPECT_EQ(error["code"], "error");
  EXPECT_TRUE(export_files().empty());
}

TEST_F(ExportCommands, StripIsParkedAndSavedOnce) {
  const std::string project = rows.project("comic", "!!!");
  shot(project, 0, testkit::png(testkit::gradient(40, 30)));
  shot(project, 1, testkit::jpeg(testkit::gradient(40, 30)), "jpg");

  const ojson out =
      value_of(call("export_comic_strip", {{"projectId", project}, {"mode", "strip"}}));
  // Nothing of "!!!" is left once the name is cleaned, so the fallback name "comic" is used.
  EXPECT_EQ(out["filename"], "comic.png");
  const fs::path temp = workspace().export_dir / std::string(out["temp_path"]);
  const auto header = image_codec::probe(*files::read_file(temp));
  ASSERT_TRUE(header);
  EXPECT_EQ(header->width, 40u);
  // Two panels of 30 rows with a gap of 12 between them: 30 + 12 + 30 = 72.
  EXPECT_EQ(header->height, 72u);

  const fs::path folder = core.root() / "picked";
  fs::create_directories(folder);
  core.platform.picked_folder = folder;
  const json save = {{"filename", out["filename"]}, {"tempPath", out["temp_path"]}};
  EXPECT_EQ(value_of(call("save_export_file", save)), (folder / "comic.png").string());
  EXPECT_EQ(core.platform.folder_titles.back(), "导出漫画 · 选择保存文件夹");
  EXPECT_FALSE(fs::exists(temp));
  // The first save used up the parked file, so repeating the same call finds nothing.
  EXPECT_EQ(error_of(call("save_export_file", save)),
            ojson({{"message", "当前工作区的导出文件不存在"}, {"code", "not_found"}}));
}

TEST_F(ExportCommands, CancelledSaveStillRemovesTheTemporaryFile) {
  const std::string project = rows.project("comic", "漫画");
  shot(project, 0, "png");
  const ojson out = value_of(call("export_zip", {{"projectId", project}}));
  core.platform.picked_folder.reset();
  const Outcome saved =
      call("save_export_file", {{"filename", out["filename"]}, {"tempPath", out["temp_path"]}});
  ASSERT_EQ(saved.kind, Kind::value);
  // Cancelling the folder dialog is a success with a null value, not an error.
  EXPECT_TRUE(saved.value.is_null());
  EXPECT_TRUE(export_files().empty());
}

TEST_F(ExportCommands, SaveExportFileRefusesOtherNames) {
  const std::string project = rows.project("comic", "漫画");
  shot(project, 0, "png");
  const std::string temp = value_of(call("export_zip", {{"projectId", project}}))["temp_path"];
  const std::string stem = temp.substr(0, 32);
  fs::create_directories(core.root() / "outside");
  // A real file with a valid-looking name waits outside the export folder, so a path that climbed
  // out would find something to save and the first case would fail.
  files::write_file(core.root() / "outside" / (stem + ".zip"), "x").value();

  struct Case {
    std::string_view name;
    std::string filename, temp_path, message;
  };
  // The first four cases are refused for their temp path, the last two for their filename. Only
  // those last two name the file that is really parked.
  const Case cases[] = {
      {"slash in the name", "a.zip", "../outside/" + stem + ".zip", "当前工作区的导出文件不存在"},
      {"31 digits", "a.zip", stem.substr(1) + ".zip", "当前工作区的导出文件不存在"},
      {"other extension", "a.zip", stem + ".png", "当前工作区的导出文件不存在"},
      {"unknown file", "a.zip", std::string(32, 'a') + ".zip", "当前工作区的导出文件不存在"},
      {"jpg export name", "a.jpg", temp, "无效的漫画导出文件名"},
      {"no extension", "comic", temp, "无效的漫画导出文件名"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ojson error =
        error_of(call("save_export_file", {{"filename", c.filename}, {"tempPath", c.temp_path}}));
    EXPECT_EQ(error["message"], c.message);
  }
  // The parked file goes with the refusal, so bad calls pile nothing up; the folder outside is
  // never touched.
  EXPECT_TRUE(export_files().empty());
  EXPECT_TRUE(fs::exists(core.root() / "outside" / (stem + ".zip")));
  EXPECT_TRUE(core.platform.folder_titles.empty());
}

TEST_F(ExportCommands, ProjectImageIsSavedUnderTheProjectName) {
  const std::string project = rows.project("image", "海报/夏天");
  const std::string key = testkit::storage_key("webp");
  files::write_file(workspace().storage_dir / key, "webp-bytes").value();
  const std::string output = rows.image_output(project, key, "2026-01-01T00:00:00Z");
  const fs::path folder = core.root() / "picked";
  fs::create_directories(folder);
  core.platform.picked_folder = folder;

  // The slash in the project name becomes an underscore, so the name cannot point into a
  // subfolder, and the extension is that of the stored image.
  EXPECT_EQ(value_of(call("export_project_image", {{"projectId", project}, {"outputId", output}})),
            (folder / "海报_夏天.webp").string());
  EXPECT_EQ(core.platform.folder_titles.back(), "导出图片 · 选择保存文件夹");
  // The stored image is copied, not moved: the project still needs it after the export.
  EXPECT_EQ(*files::read_file(workspace().storage_dir / key), "webp-bytes");

  const std::string other = rows.project("image", "别的");
  const std::string comic = rows.project("comic", "漫画");
  // This row belongs to the right project, so only its key, a path that climbs out of the storage
  // folder, can cause the refusal.
  const std::string bad_key =
      rows.image_output(project, "../../secret.webp", "2026-01-02T00:00:00Z");
  struct Case {
    std::string_view name;
    std::string project, output;
    ojson error;
  };
  // Each case breaks one condition: the project exists, it is an image project, the output belongs
  // to it, and the output's key is a proper storage key.
  const Case cases[] = {
      {"missing project", "nope", output, {{"message", "项目不存在"}, {"code", "not_found"}}},
      {"not an image project",
       comic,
       output,
       {{"message", "图片项目不存在"}, {"code", "not_found"}}},
      {"output of another project",
       other,
       output,
       {{"message", "图片不存在"}, {"code", "not_found"}}},
      {"key that is no storage key",
       project,
       bad_key,
       {{"message", "图片不存在"}, {"code", "not_found"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        error_of(call("export_project_image", {{"projectId", c.project}, {"outputId", c.output}})),
        c.error);
  }
}

}  // namespace
}  // namespace kivo
