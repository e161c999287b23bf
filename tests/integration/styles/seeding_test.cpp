/*
 * Pins the built-in styles to what was shipped and checks what seeding does to a workspace. The
 * first tests compare the built-in table and the embedded pictures with a fixed list. The others
 * run seed_system_styles on a temporary workspace, read the rows back in insertion order, look at
 * the storage folder and compare the exact log text. Seeding goes by name and type: it adds
 * missing built-ins, leaves custom styles alone and removes system styles that are no longer built
 * in, so a second run finds nothing to do.
 */
#include "services/styles/seeding.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <vips/vips8>

#include "embedded/style_previews.hpp"
#include "services/storage/media_store.hpp"
#include "services/styles/builtin.hpp"
#include "support/error.hpp"
#include "support/files.hpp"
#include "support/hashing.hpp"
#include "support/log.hpp"
#include "testkit/test_workspace.hpp"

namespace kivo {
namespace {

using testkit::TestWorkspace;

// The views point at string literals, so the table owns nothing. A digest is 96 lowercase hex
// digits, written as two adjacent literals of 93 and 3 that the compiler joins.
struct ShippedStyle {
  std::string_view name, preview_file, prompt_sha384_hex;
};

// Names, files and prompt digests as shipped: a changed prompt would leave existing workspaces
// with the old text, since seeding never updates a row.
constexpr ShippedStyle kShipped[] = {
    {"黑白漫画", "bw_comic.webp",
     "875937a3f263885fde2253c8c4ab3acd3bc542d0d9ec0e62ea27b034827e8af0f6ef0e3af1ac7dffeed8365dfc22a"
     "37b"},
    {"国风", "guofeng.webp",
     "c1713fbe3453fa1924c6a13e8d9c946c170c84156d170026893b61d7f5e019c25ef9123c73b60fb84d4f926439c0c"
     "cb8"},
    {"日漫", "anime.webp",
     "67dbebb57cc0cae4ce462cda97b708cad65fc9bfce8753cbf3ddb8a52c2ca56ec79b0e0cd2c2691e258339d3d0399"
     "bf2"},
    {"水彩", "watercolor.webp",
     "f272b8899d35a6e68175f193d463965b668a3817b141b079aeacb5b99f9384f402de1435080fb520625e3a1be34d2"
     "cc8"},
    {"赛博朋克", "cyberpunk.webp",
     "6e4d456a5053419d4c73b937b1d4b0b2e85550bf393e1b497d09eed00446412d3b119be3dcfa645524140bc69637c"
     "52b"},
    {"怀旧手绘动画风", "nostalgic_anime.webp",
     "27bb7d0c0f2dcd4e0c67b31f673049f6b2cac2655870bfb39676f9a47df9a5ac877afac456a08ff461188f2ac1aa2"
     "313"},
    {"版画印刷风", "printmaking.webp",
     "ebdb81acd8888874eb954a01b7284d6fc3eb9e884ee41a51291568683f5a14a1121be324158d6197d906c1c2aff09"
     "9df"},
    {"丑萌手绘", "ugly_cute.webp",
     "4b617227e1aa9d2ddcc64c613b57c8d548c1958f6505214e96fc7d69608d709729b2047f252d97b8354cd04ed34b7"
     "77a"},
    {"3D 黏土/胶体雕刻风", "clay.webp",
     "5c7663b9aaaee6f04429943acd842128582b9c733c1a89e0d01fe2ae821818dc54f3126576c0c7c1d92f9cbd759aa"
     "6c4"},
    {"粗糙低保真插画风", "lofi_doodle.webp",
     "ba0b916178de489bcf971b139c5e4e8683e6063937ac8a01d0f0587d1b6ad546bbddc57a2e7bd764b3b80f89a9ce8"
     "a4d"},
    {"欧式复古暖调绘本风", "euro_storybook.webp",
     "f47d83a91be428b6a6628ec0a0eca477ff95424714a1c5fb0800c515cbf9c28707a30f289b7a1f8ce9eb6b1a23e4d"
     "abd"},
    {"松散墨水线条与写意水粉风", "loose_ink_gouache.webp",
     "04a0137d99cc201d63c3d5f3f9ad75a5c23b9aa6ce8c162f9b4d9ff63c6a8c512ed2607b636ab6b9317bd1d3edd8a"
     "8bb"},
    {"老上海月份牌商业画风", "shanghai_calendar.webp",
     "b6ed8c8594d254db3cb63167d6a5c6f95d6be280fd3e2c41bcc797534cb6bdc9d950569d920b35281335ce77829fa"
     "bfe"},
    {"经典中式复古连环画风", "lianhuanhua.webp",
     "0a4f77d3dd083ca2b97f1884fc4235497885912e9d34e25e050890d69225ea2ccb2af45e8aa60b3711d4f8fa6a842"
     "2b3"},
    {"现代高精写实风", "hyperreal.webp",
     "6316d888882fc9812f31adfaafa33ae12f57ee4c9cf565d250b05aa3f5b06f02a0eb8f44aefa080d74452aa287556"
     "b36"},
    {"70年代欧洲传统手绘动画风", "euro_70s_animation.webp",
     "102ec5eb945ea5049115623a93b136accb8dcc832c3fe65179aa3a7b3258331adcc1f82544b87fea71191bc0cd0e7"
     "284"},
    {"法比清线速写风", "ligne_claire.webp",
     "eaa4e0af037adb96d78e017a676bfc29d3f69f07010cde41aa38e25a405a8d155c35cb353afe7c40541dd2ddb915b"
     "877"},
    {"现代新国潮插画风", "neo_chinese.webp",
     "b90214ef28145edce27e7a9546f168d59de45966dac6bdf3bbb7db1454cb44e23d6ba4920d976c93193d7c0cf1f00"
     "395"},
};

// The digest is raw bytes while hex_lower takes characters, hence the cast; the 48 bytes become 96
// digits in the form used by kShipped.
std::string hex_sha384(std::string_view text) {
  const auto digest = hashing::sha384(text);
  return hashing::hex_lower({reinterpret_cast<const char*>(digest.data()), digest.size()});
}

TEST(BuiltinStyles, NamesFilesAndPromptsAsShipped) {
  const auto styles = styles::builtin_styles();
  // The loop indexes both tables with the same i, so unequal sizes must stop the test. Order
  // counts too: a built-in moved to another place fails.
  ASSERT_EQ(styles.size(), std::size(kShipped));
  for (std::size_t i = 0; i < styles.size(); ++i) {
    SCOPED_TRACE(kShipped[i].name);
    EXPECT_EQ(styles[i].name, kShipped[i].name);
    EXPECT_EQ(styles[i].preview_file, kShipped[i].preview_file);
    EXPECT_EQ(hex_sha384(styles[i].prompt), kShipped[i].prompt_sha384_hex);
    // A stray final newline would already change the digest; this check names the cause.
    EXPECT_FALSE(styles[i].prompt.ends_with('\n'));
  }
}

TEST(BuiltinStyles, EveryPreviewIsASquareWebp) {
  // libvips has to be initialised before an image is loaded; zero means success.
  ASSERT_EQ(VIPS_INIT("kivo_tests"), 0);
  const auto previews = embedded::style_previews();
  // Equal counts, together with the lookup of each style's file below, leave no room for an
  // embedded picture that no style uses.
  EXPECT_EQ(previews.size(), std::size(kShipped));
  for (const auto& style : styles::builtin_styles()) {
    SCOPED_TRACE(style.preview_file);
    const auto it = std::ranges::find_if(
        previews, [&](const EmbeddedFile& f) { return f.name == style.preview_file; });
    // The iterator is dereferenced next, so a missing picture must end the test here.
    ASSERT_NE(it, previews.end());
    // libvips does not copy the buffer, so the bytes must outlive the image.
    const auto image = vips::VImage::new_from_buffer(it->bytes.data(), it->bytes.size(), "");
    EXPECT_EQ(image.width(), 1536);
    EXPECT_EQ(image.height(), 1536);
    // The loader is chosen from the content, so this proves the bytes are WebP whatever the file
    // is called.
    EXPECT_STREQ(image.get_string("vips-loader"), "webpload_buffer");
  }
}

// Collects what the core logger says during a test.
class LogCapture {
 public:
  // The sink keeps a reference to out_, so out_ must stay declared before sink_: it is then built
  // first and destroyed last.
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)) {
    // Only the message itself is written, without time or level, so a test can compare the whole
    // text; the sink still ends each message with a newline.
    sink_->set_pattern("%v");
    log::core().sinks().push_back(sink_);
    previous_level_ = log::core().level();
    // The seeding summary is expected at info level, so a stricter level set earlier must not
    // swallow it.
    log::core().set_level(spdlog::level::info);
  }
  ~LogCapture() {
    // The logger outlives this object and shares ownership of the sink. Left in the list, the sink
    // would write to a destroyed stream on the next message.
    auto& sinks = log::core().sinks();
    std::erase(sinks, sink_);
    log::core().set_level(previous_level_);
  }
  // Returns everything logged since construction, which is why tests create the capture after any
  // seeding that belongs to their setup.
  std::string text() const { return out_.str(); }

 private:
  std::ostringstream out_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
  spdlog::level::level_enum previous_level_;
};

struct StyleRow {
  std::string name, type, status, preview_storage_key;
  std::optional<std::string> error;
  static StyleRow from_row(const db::Row& row) {
    return {row.text("name"), row.text("type"), row.text("status"), row.text("preview_storage_key"),
            row.optional_text("error")};
  }
};

// Keeps a project whose style_id is null apart from a project that is not there.
struct StyleIdOf {
  std::optional<std::string> id;
  static StyleIdOf from_row(const db::Row& row) { return {row.optional_text("style_id")}; }
};

// The condition is pasted into the SQL as it stands, so it must be a complete expression; the
// default 1 is true for every row. Ordering by rowid gives insertion order, which lets a test
// compare rows with the built-in table by index.
std::vector<StyleRow> styles_of(TestWorkspace& ws, std::string_view where = "1") {
  return ws.pool().query<StyleRow>("SELECT * FROM styles WHERE " + std::string(where) +
                                   " ORDER BY rowid");
}

// Counts the direct entries of the folder and does not descend into subfolders.
std::size_t files_in(const std::filesystem::path& folder) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

TEST(SeedSystemStyles, NewWorkspaceGetsAllEighteenWithTheirPreviews) {
  TestWorkspace ws;
  LogCapture log;
  styles::seed_system_styles(ws.pool(), ws.storage());

  const auto rows = styles_of(ws);
  ASSERT_EQ(rows.size(), 18u);
  std::set<std::string> keys;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(rows[i].name, styles::builtin_styles()[i].name);
    EXPECT_EQ(rows[i].type, "system");
    EXPECT_EQ(rows[i].status, "active");
    EXPECT_EQ(rows[i].error, std::nullopt);
    EXPECT_TRUE(storage::is_valid_filename(rows[i].preview_storage_key));
    EXPECT_TRUE(rows[i].preview_storage_key.ends_with(".webp"));
    // The set drops duplicates, so 18 keys at the end mean that no two styles share a file.
    keys.insert(rows[i].preview_storage_key);
    std::error_code ec;
    EXPECT_GT(std::filesystem::file_size(ws.storage() / rows[i].preview_storage_key, ec), 0u);
  }
  EXPECT_EQ(keys.size(), 18u);
  EXPECT_EQ(log.text(), "系统画风对齐完成:注入 18 个,清理下架 0 个(内置样图)\n");
}

TEST(SeedSystemStyles, SecondRunChangesNothingAndSaysNothing) {
  TestWorkspace ws;
  styles::seed_system_styles(ws.pool(), ws.storage());
  // The first run happens before the capture starts, so an empty log speaks for the second run
  // alone.
  LogCapture log;
  styles::seed_system_styles(ws.pool(), ws.storage());
  EXPECT_EQ(styles_of(ws).size(), 18u);
  // The file count matters besides the row count: a run that stored pictures before noticing that
  // the rows exist would leave 36 files here.
  EXPECT_EQ(files_in(ws.storage()), 18u);
  EXPECT_EQ(log.text(), "");
}

TEST(SeedSystemStyles, CustomStyleWithABuiltinNameIsKept) {
  TestWorkspace ws;
  // No type is given, so the row takes the column's default, which the check below shows to be
  // custom.
  ws.pool().execute(
      "INSERT INTO styles (id, name, prompt, preview_storage_key) VALUES ('mine', '水彩', 'my "
      "own', "
      "'k.png')");
  styles::seed_system_styles(ws.pool(), ws.storage());
  // The name 水彩 is already taken by the user's style, so seeding adds 18 - 1 = 17 rows and leaves
  // that one as it was.
  EXPECT_EQ(styles_of(ws, "type = 'system'").size(), 17u);
  const auto watercolor = styles_of(ws, "name = '水彩'");
  ASSERT_EQ(watercolor.size(), 1u);
  EXPECT_EQ(watercolor[0].type, "custom");
  EXPECT_EQ(watercolor[0].preview_storage_key, "k.png");
}

TEST(SeedSystemStyles, ObsoleteSystemStylesAreRemoved) {
  TestWorkspace ws;
  styles::seed_system_styles(ws.pool(), ws.storage());
  // Sets up two retired system styles with the same name, a custom style that shares both their
  // name and their picture, a third retired style with a picture of its own, and a project that
  // uses one of the retired styles.
  ws.pool().acquire()->execute_script(R"(
    INSERT INTO styles (id, name, prompt, preview_storage_key, type)
      VALUES ('old-1', '旧画风', 'p', 'k', 'system'), ('old-2', '旧画风', 'p', 'k', 'system');
    INSERT INTO styles (id, name, prompt, preview_storage_key, type)
      VALUES ('custom', '旧画风', 'p', 'k', 'custom');
    INSERT INTO styles (id, name, prompt, preview_storage_key, type)
      VALUES ('old-3', '下架', 'p', '0123456789abcdef0123456789abcdef.webp', 'system');
    INSERT INTO projects (id, name, style_id) VALUES ('pr', 'p', 'old-1');
  )");
  // A retired style's picture goes with it, unless a kept style shows the same file.
  for (const char* key : {"k", "0123456789abcdef0123456789abcdef.webp"})
    ASSERT_TRUE(files::write_file(ws.storage() / key, "picture"));
  LogCapture log;
  styles::seed_system_styles(ws.pool(), ws.storage());
  EXPECT_EQ(styles_of(ws, "name = '旧画风'").size(), 1u);
  EXPECT_EQ(styles_of(ws, "name = '旧画风'")[0].type, "custom");
  EXPECT_TRUE(styles_of(ws, "name = '下架'").empty());
  // Removing the style must not remove the project; the project stays and only loses its
  // reference.
  EXPECT_EQ(ws.pool().query_one<StyleIdOf>("SELECT style_id FROM projects")->id, std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(ws.storage() / "k"));
  EXPECT_FALSE(std::filesystem::exists(ws.storage() / "0123456789abcdef0123456789abcdef.webp"));
  // All 18 built-ins were there from the first run, so none is added; the three removed rows are
  // old-1, old-2 and old-3.
  EXPECT_EQ(log.text(), "系统画风对齐完成:注入 0 个,清理下架 3 个(内置样图)\n");
}

// Each case breaks a different step of seeding and expects an AppError whose message begins with
// that step's own text.
TEST(SeedSystemStyles, FailuresCarryTheirMessages) {
  struct Case {
    std::string_view name;
    std::function<void(TestWorkspace&)> break_it;
    std::string message_prefix;
  };
  const std::vector<Case> cases = {
      {"styles table unreadable",
       [](TestWorkspace& ws) { ws.pool().execute("ALTER TABLE styles RENAME TO styles_gone"); },
       "查询画风失败: "},
      {"storage folder unwritable",
       [](TestWorkspace& ws) {
         // A plain file in place of the folder makes every write below it fail, even for a process
         // that ignores permission bits.
         std::filesystem::remove_all(ws.storage());
         std::ofstream(ws.storage()) << "not a folder";
       },
       "写入 storage 文件失败"},
      {"insertion refused",
       [](TestWorkspace& ws) {
         // SQLite reports the text given to RAISE as the error message, so finding "refused" after
         // the prefix shows that the database's own reason is passed on.
         ws.pool().execute(
             "CREATE TRIGGER refuse BEFORE INSERT ON styles BEGIN SELECT RAISE(ABORT, 'refused'); "
             "END");
       },
       "注入系统画风失败: refused"},
      {"deletion refused",
       [](TestWorkspace& ws) {
         // Seeding first leaves the next run nothing to insert. The extra system row is needed
         // because the trigger fires only when a row is really deleted.
         styles::seed_system_styles(ws.pool(), ws.storage());
         ws.pool().acquire()->execute_script(
             "INSERT INTO styles (id, name, prompt, preview_storage_key, type) "
             "VALUES ('old', '旧画风', 'p', 'k', 'system');"
             "CREATE TRIGGER refuse BEFORE DELETE ON styles BEGIN SELECT RAISE(ABORT, 'refused'); "
             "END");
       },
       "清理下架画风失败: refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh workspace for each case keeps one breakage from affecting the next.
    TestWorkspace ws;
    c.break_it(ws);
    try {
      styles::seed_system_styles(ws.pool(), ws.storage());
      // Reached only if seeding did not throw; the failure is recorded and the remaining cases
      // still run.
      ADD_FAILURE() << "no error";
    } catch (const AppError& e) {
      EXPECT_EQ(e.code(), "error");
      // Only the beginning is compared, since what follows may be text from the database or the
      // system.
      EXPECT_TRUE(e.message().starts_with(c.message_prefix)) << e.message();
    }
  }
}

}  // namespace
}  // namespace kivo
