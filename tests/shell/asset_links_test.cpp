/*
 * Puts regular files, symlinks, a folder or a pipe at names that one workspace serves, then
 * compares the status two readers give for them. One reader is asset_response over open_asset,
 * called directly; the other is a MediaServer asked over HTTP. Both work on the state of the same
 * core_, so one arrangement on disk serves both checks. The files outside are written before the
 * table runs, while the served folders are emptied before each row.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "platform/asset_response.hpp"
#include "platform/media_server.hpp"
#include "services/workspace/asset_read.hpp"
#include "support/http_client.hpp"
#include "testkit/command_harness.hpp"

namespace kivo::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kClip = "7d444840-9dc0-11d1-b245-5ffdce74fad2";
constexpr std::string_view kImage = "0123456789abcdef0123456789abcdef.png";
constexpr std::string_view kVideo = "fedcba9876543210fedcba9876543210.mp4";

void write(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// A served name that is a link, or a folder on the way that is one, serves nothing: neither
// through kivo-asset's read path nor through the media server. Real files still come through.
class AssetLinks : public ::testing::Test {
 protected:
  // These files carry names the table asks for or links to, so a link followed to them would find
  // something to serve, and the 404 of those rows cannot come from a dangling link.
  void SetUp() override {
    session_ = core_.open_account();
    workspace_ = *core_.state().workspace(*Uuid::parse(session_.id));
    outside_ = core_.root() / "outside";
    write(outside_ / "secret.txt", "outside the workspace");
    write(outside_ / "cover.jpg", "outside cover");
    write(outside_ / "source.mp4", "outside video");
    write(outside_ / std::string(kImage), "outside image");
    write(outside_ / std::string(kVideo), "outside segment");
  }

  // Lies beside the storage folder, which is why the relative target "../kivo.db" in the table
  // leads to this same path from inside that folder.
  fs::path database() const { return workspace_.storage_dir.parent_path() / "kivo.db"; }
  fs::path clip_dir() const { return workspace_.video_replacement_dir / std::string(kClip); }
  std::string storage_path(std::string_view key) const {
    return "/" + session_.id + "_" + std::string(key);
  }
  // Underscores in the served name stand where the disk has folders: clip_dir() / "cover.jpg" is
  // asked for as "/", the session id, "_", kClip and "_cover.jpg".
  std::string clip_path(std::string_view name) const {
    return "/" + session_.id + "_" + std::string(kClip) + "_" + std::string(name);
  }

  // The answer of kivo-asset's read path, and of the media server for .mp4 files.
  int scheme_status(const std::string& path, std::optional<std::string_view> range) {
    return asset_response(workspace::open_asset(core_.state(), path, range)).status;
  }
  int media_status(const std::string& path, std::optional<std::string_view> range) const {
    auto get = http::Request::get(media_.base() + path);
    get.timeout = std::chrono::seconds(10);
    if (range)
      get.headers.push_back({"Range", std::string(*range)});
    const auto answer = http::send(get);
    // No answer at all gives -1, which matches none of the expected statuses 200, 206 and 404.
    return answer ? static_cast<int>(answer->status) : -1;
  }

  // Must stay ahead of media_, which is built from core_.state(): members are constructed in
  // declaration order and destroyed in reverse, so the server goes before the state it uses.
  testkit::CommandHarness core_;
  testkit::Session session_;
  Workspace workspace_;
  fs::path outside_;
  MediaServer media_{core_.state(), "kivo://localhost"};
};

TEST_F(AssetLinks, LinksAreNotFollowed) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string path;
    std::optional<std::string_view> range;
    int status;
  };
  // The target is stored as given, so a relative one resolves from the link's own folder.
  // create_symlink throws if something already lies at `at`.
  const auto link = [](fs::path target, fs::path at) {
    fs::create_directories(at.parent_path());
    fs::create_symlink(target, at);
  };
  // The first four rows are controls: real files at the same names give 200 or 206, so the later
  // 404s come from what lies at a name and not from the name itself.
  const Case cases[] = {
      {"storage image", [this] { write(workspace_.storage_dir / kImage, "png"); },
       storage_path(kImage), std::nullopt, 200},
      {"storage video", [this] { write(workspace_.storage_dir / kVideo, "mp4"); },
       storage_path(kVideo), std::nullopt, 200},
      {"clip cover", [this] { write(clip_dir() / "cover.jpg", "jpg"); }, clip_path("cover.jpg"),
       std::nullopt, 200},
      {"clip video range", [this] { write(clip_dir() / "source.mp4", std::string(1000, 'v')); },
       clip_path("source.mp4"), "bytes=0-9", 206},

      {"storage key linked to the database",
       [this, link] { link(database(), workspace_.storage_dir / kImage); }, storage_path(kImage),
       std::nullopt, 404},
      {"storage video linked to the database",
       [this, link] { link(database(), workspace_.storage_dir / kVideo); }, storage_path(kVideo),
       std::nullopt, 404},
      {"storage key linked outside",
       [this, link] { link(outside_ / "secret.txt", workspace_.storage_dir / kVideo); },
       storage_path(kVideo), std::nullopt, 404},
      {"relative link to the database",
       [this, link] { link("../kivo.db", workspace_.storage_dir / kImage); }, storage_path(kImage),
       std::nullopt, 404},
      {"cover.jpg linked to the database",
       [this, link] { link(database(), clip_dir() / "cover.jpg"); }, clip_path("cover.jpg"),
       std::nullopt, 404},
      {"clip video linked outside",
       [this, link] { link(outside_ / "source.mp4", clip_dir() / "source.mp4"); },
       clip_path("source.mp4"), "bytes=0-9", 404},
      {"clip folder linked outside", [this, link] { link(outside_, clip_dir()); },
       clip_path("cover.jpg"), std::nullopt, 404},
      {"clip folder linked outside, video", [this, link] { link(outside_, clip_dir()); },
       clip_path("source.mp4"), "bytes=0-9", 404},
      {"storage folder linked outside",
       [this, link] {
         // The loop has already made this folder, and a symlink cannot be created over it.
         fs::remove_all(workspace_.storage_dir);
         link(outside_, workspace_.storage_dir);
       },
       storage_path(kVideo), std::nullopt, 404},
      {"video-replacement folder linked outside",
       [this, link] {
         // The link replaces the folder two levels above the file, so the clip's own folder has to
         // exist at the target for the whole path to resolve.
         write(outside_ / kClip / "source.mp4", "outside clip");
         link(outside_, workspace_.video_replacement_dir);
       },
       clip_path("source.mp4"), std::nullopt, 404},
      {"storage key that is a folder",
       [this] { fs::create_directories(workspace_.storage_dir / kVideo); }, storage_path(kVideo),
       std::nullopt, 404},
      {"storage key that is a pipe",
       [this] {
         fs::create_directories(workspace_.storage_dir);
         // Opening a pipe for reading normally waits for a writer, and none comes here, so a
         // reader that opened it plainly would hang instead of answering 404.
         ASSERT_EQ(::mkfifo((workspace_.storage_dir / kVideo).c_str(), 0600), 0);
       },
       storage_path(kVideo), std::nullopt, 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all deletes a symlink itself and not what it points to, so the files in outside_
    // survive the rows that link a whole folder there.
    fs::remove_all(workspace_.storage_dir);
    fs::remove_all(workspace_.video_replacement_dir);
    fs::create_directories(workspace_.storage_dir);
    c.arrange();
    EXPECT_EQ(scheme_status(c.path, c.range), c.status);
    if (c.path.ends_with(".mp4")) {
      EXPECT_EQ(media_status(c.path, c.range), c.status);
    }
  }
}

}  // namespace
}  // namespace kivo::platform
