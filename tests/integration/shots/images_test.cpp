/*
 * Exercises the upload, list and select commands for shot images against a real workspace, and
 * checks both the answer and what is left in the database and the storage directory. The fixture
 * makes one project with one shot and a small picture in each format; tests send these through
 * upload, or through stored_upload when the raw argument text matters. Refusal tests compare
 * snapshots of the selection and the stored files taken before and after, so a write made on the
 * way to an error shows up. Successful paths end with has_one_selection, the rule that uploads and
 * selections both have to keep.
 */
#include <gtest/gtest.h>

#include <future>

#include "support/base64.hpp"
#include "support/files.hpp"
#include "testkit/shot_image_fixture.hpp"
#include "testkit/test_images.hpp"

namespace kivo::testkit {
namespace {

using Kind = app::Outcome::Kind;

constexpr const char* kExtensionMessage = "仅支持 png, jpg, jpeg, webp 图片";

// Reads through unsigned char so that high bytes stay in 0 to 255: the first byte of a PNG, 0x89,
// becomes 137, where a signed char would give -119.
json byte_array(std::string_view bytes) {
  json out = json::array();
  for (const unsigned char b : bytes)
    out.push_back(b);
  return out;
}

// The constructor creates the shot inside the project it has just made, which works because
// project is declared before shot_id and members are initialised in declaration order.
class ShotImageCommands : public ShotImageFixture {
 protected:
  ShotImageCommands() : project(styled_project("comic")), shot_id(shot(project)) {}

  app::Outcome upload(const std::string& shot, std::string_view bytes,
                      const std::string& filename) {
    return call("upload_shot_image",
                {{"shotId", shot}, {"bytes", byte_array(bytes)}, {"filename", filename}});
  }

  // The bytes the upload stored, sent through the dispatcher as the pages send them.
  std::string stored_upload(const std::string& arguments) {
    // The dispatcher answers through a callback that holds this promise by reference, so the
    // function must wait on the future before it returns and the promise goes away.
    std::promise<app::Outcome> answer;
    core.dispatcher().dispatch("upload_shot_image", arguments,
                               [&](app::Outcome out) { answer.set_value(std::move(out)); });
    const ojson image = value_of(answer.get_future().get());
    return files::read_file(workspace.storage_dir / image["storage_key"].get<std::string>())
        .value_or("");
  }

  // Writes the row directly, past the commands, so that a test can start from a status without
  // going through the steps that lead to it.
  void set_status(const std::string& status) {
    pool().execute("UPDATE shots SET status = ? WHERE id = ?", status, shot_id);
  }

  // A picture of the format the file name's extension names.
  std::string picture_named(std::string_view extension) const {
    // Matches lower-case extensions only, so callers pass the expected key suffix and not the file
    // name; ".jpg" and ".jpeg" both fall through to the JPEG picture.
    if (extension == ".webp")
      return webp;
    return extension == ".png" ? png : jpeg;
  }

  const std::string png = testkit::png(testkit::gradient(8, 8));
  const std::string jpeg = testkit::jpeg(testkit::gradient(8, 8));
  const std::string webp = testkit::webp(testkit::gradient(8, 8));
  std::string project;
  std::string shot_id;
};

TEST_F(ShotImageCommands, UploadAcceptsTheFourExtensionsInAnyCase) {
  struct Case {
    const char* filename;
    const char* key_suffix;
  };
  const Case cases[] = {
      {"Photo.JPEG", ".jpeg"}, {"a.png", ".png"},          {"b.jpg", ".jpg"},
      {".webp", ".webp"},      {"scan.final.PnG", ".png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filename);
    // Each round ends as "replaced", so the status is put back first; otherwise the check after
    // the second upload would pass on the value left by the first.
    set_status("generated");
    const std::string bytes = picture_named(c.key_suffix);
    const ojson image = value_of(upload(shot_id, bytes, c.filename));
    const std::string key = image["storage_key"];
    EXPECT_TRUE(key.ends_with(c.key_suffix)) << key;
    EXPECT_EQ(files::read_file(workspace.storage_dir / key).value_or(""), bytes);
    // Compared as text, so key order counts too: json sorts its keys, which puts filename before
    // source.
    EXPECT_EQ(image["params"].dump(),
              json({{"filename", c.filename}, {"source", "upload"}}).dump());
    EXPECT_TRUE(image["prompt"].is_null());
    EXPECT_TRUE(image["is_selected"].get<bool>());
    const SelectionState state = selection_of(pool(), shot_id);
    EXPECT_EQ(state.status, "replaced");
    EXPECT_EQ(state.selected_image_id, image["id"].get<std::string>());
    EXPECT_TRUE(has_one_selection(pool(), shot_id));
  }
  // The stored params text is compact, filename before source.
  const auto params = pool().query<IdRow>("SELECT params FROM shot_images LIMIT 1");
  // The query selects params, so the id field of IdRow carries the raw stored text here and not an
  // identifier.
  EXPECT_TRUE(params.at(0).id->starts_with(R"({"filename":)"));
}

TEST_F(ShotImageCommands, UploadRefusalsWriteNothing) {
  struct Case {
    std::string shot;
    std::string bytes;
    const char* filename;
    const char* message;
    const char* code;
  };
  const std::string unknown = new_id();
  const std::string big_jpeg = testkit::jpeg(testkit::gradient(256, 256));
  // One byte of the picture data changed: its chunk's checksum no longer matches.
  std::string damaged_png = png;
  // The four letters of the chunk type come first, so +6 is the third byte of the chunk's data.
  // Length and type stay intact, and XOR with a non-zero value is certain to change the byte.
  damaged_png[png.find("IDAT") + 6] ^= 0x55;
  // A side beyond what any picture is decoded at; its pixels are never read.
  const std::string huge_png = testkit::png(testkit::solid(70000, 1, {0, 0, 0}));
  // The first four names fail on the extension alone, although the bytes are a good PNG: an
  // unlisted extension, no dot at all, nothing after the dot, and "png" as the whole name. The
  // accepted ".webp" in the test above is the counterpart: a dot with nothing before it is enough.
  const Case cases[] = {
      {shot_id, png, "scan.tiff", kExtensionMessage, "invalid_image"},
      {shot_id, png, "README", kExtensionMessage, "invalid_image"},
      {shot_id, png, "a.", kExtensionMessage, "invalid_image"},
      {shot_id, png, "png", kExtensionMessage, "invalid_image"},
      {shot_id, "", "a.png", "图片为空", "invalid_image"},
      // The bytes must be a whole picture of the format the name says.
      {shot_id, jpeg, "a.png", "请上传有效的 PNG 图片", "invalid_image"},
      {shot_id, png, "a.jpg", "请上传有效的 JPG 图片", "invalid_image"},
      {shot_id, png, "a.JPEG", "请上传有效的 JPG 图片", "invalid_image"},
      {shot_id, jpeg, "a.webp", "请上传有效的 WebP 图片", "invalid_image"},
      {shot_id, "not a picture", "a.png", "请上传有效的 PNG 图片", "invalid_image"},
      {shot_id, png.substr(0, png.size() / 2), "a.png", "请上传有效的 PNG 图片", "invalid_image"},
      {shot_id, damaged_png, "a.png", "请上传有效的 PNG 图片", "invalid_image"},
      {shot_id, big_jpeg.substr(0, big_jpeg.size() - 200), "a.jpg", "请上传有效的 JPG 图片",
       "invalid_image"},
      {shot_id, webp.substr(0, webp.size() - 8), "a.webp", "请上传有效的 WebP 图片",
       "invalid_image"},
      {shot_id, huge_png, "a.png", "图片像素过大，请缩小后重试", "invalid_image"},
      // The checks run in order: the extension before the content, the shot before both.
      {shot_id, "", "a.gif", kExtensionMessage, "invalid_image"},
      {unknown, png, "a.gif", "分镜不存在", "not_found"},
  };
  // Both snapshots are compared once after the loop, so a write by one of the rows is caught
  // there, though without naming the row.
  const SelectionState before = selection_of(pool(), shot_id);
  const auto files_before = stored_files(workspace.storage_dir);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filename);
    const auto out = upload(c.shot, c.bytes, c.filename);
    // Stops at a wrong kind, because message and code are read from out.error, which is what an
    // error outcome carries; a refusal is checked through its text instead.
    ASSERT_EQ(out.kind, Kind::error) << out.envelope().dump();
    EXPECT_EQ(out.error["message"], c.message);
    EXPECT_EQ(out.error["code"], c.code);
  }
  EXPECT_EQ(selection_of(pool(), shot_id), before);
  EXPECT_EQ(stored_files(workspace.storage_dir), files_before);
}

TEST_F(ShotImageCommands, ListShowsTheSelectionFirstThenNewestFirst) {
  const std::string old_id = rows.shot_image(shot_id, storage_key("png"), true);
  const std::string older = rows.shot_image(shot_id, storage_key("png"), false);
  // The dates run against the insert order: old_id went in first but gets the later day. A listing
  // ordered by insertion would put older ahead of it and fail.
  pool().execute("UPDATE shot_images SET created_at = '2024-01-02T00:00:00Z' WHERE id = ?", old_id);
  pool().execute("UPDATE shot_images SET created_at = '2024-01-01T00:00:00Z' WHERE id = ?", older);

  // The upload takes the selection away from old_id, which from then on is placed by its date like
  // the other unselected image.
  const ojson uploaded = value_of(upload(shot_id, png, "new.png"));
  const ojson list = value_of(call("list_shot_images", {{"shotId", shot_id}}));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["id"], uploaded["id"]);
  EXPECT_TRUE(list[0]["is_selected"].get<bool>());
  EXPECT_EQ(list[1]["id"], old_id);
  EXPECT_FALSE(list[1]["is_selected"].get<bool>());
  EXPECT_EQ(list[2]["id"], older);
  EXPECT_TRUE(has_one_selection(pool(), shot_id));
}

TEST_F(ShotImageCommands, ListOfAShotWithoutImagesAndOfAnUnknownShot) {
  EXPECT_EQ(value_of(call("list_shot_images", {{"shotId", shot_id}})), ojson::array());
  const auto out = call("list_shot_images", {{"shotId", new_id()}});
  EXPECT_EQ(out.error, ojson({{"message", "分镜不存在"}, {"code", "not_found"}}));
}

TEST_F(ShotImageCommands, SelectMovesTheSelectionAndPromotesOnlyPendingShots) {
  struct Case {
    const char* before;
    const char* after;
  };
  const Case cases[] = {
      {"pending", "generated"}, {"generated", "generated"}, {"replaced", "replaced"}};
  const std::string first = rows.shot_image(shot_id, storage_key("png"), true);
  const std::string second = rows.shot_image(shot_id, storage_key("png"), false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    set_status(c.before);
    const ojson selected =
        value_of(call("select_shot_image", {{"shotId", shot_id}, {"imageId", second}}));
    EXPECT_EQ(selected["id"], second);
    EXPECT_TRUE(selected["is_selected"].get<bool>());
    const SelectionState state = selection_of(pool(), shot_id);
    EXPECT_EQ(state.status, c.after);
    EXPECT_EQ(state.selected_image_id, second);
    EXPECT_TRUE(has_one_selection(pool(), shot_id));
    // Moves the selection back to the first image, so that the next round again has to move it to
    // the second instead of finding it there.
    value_of(call("select_shot_image", {{"shotId", shot_id}, {"imageId", first}}));
    EXPECT_TRUE(has_one_selection(pool(), shot_id));
  }
}

TEST_F(ShotImageCommands, SelectRefusesAnImageOfAnotherShot) {
  // Gives the shot a selection of its own, so that a refused call which cleared or replaced it
  // would change the snapshot.
  rows.shot_image(shot_id, storage_key("png"), true);
  const std::string other_shot = shot(project);
  const std::string foreign = rows.shot_image(other_shot, storage_key("png"), true);
  const SelectionState before = selection_of(pool(), shot_id);

  const auto out = call("select_shot_image", {{"shotId", shot_id}, {"imageId", foreign}});
  EXPECT_EQ(out.error, ojson({{"message", "图片不存在"}, {"code", "not_found"}}));
  EXPECT_EQ(selection_of(pool(), shot_id), before);
  EXPECT_TRUE(has_one_selection(pool(), other_shot));
}

TEST_F(ShotImageCommands, TenMebibyteUploadThroughTheDispatcher) {
  std::string bytes = testkit::png(testkit::gradient(16, 16));
  // The padding follows a complete PNG, so the picture still decodes while the upload grows to 10
  // * 1048576 = 10485760 bytes. The comparison at the end shows that the trailing bytes are stored
  // as well.
  bytes.resize(10u << 20, '\x7f');
  // Written as the pages write it: one JSON number per byte.
  std::string arguments = R"({"workspaceSession":")" + session.id + R"(","shotId":")" + shot_id +
                          R"(","filename":"big.png","bytes":[)";
  // A filler byte is written as "127,", four characters, so the argument text comes to about 42
  // million characters.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i)
      arguments += ',';
    arguments += std::to_string(static_cast<unsigned char>(bytes[i]));
  }
  arguments += "]}";

  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both ten-mebibyte strings on a
  // failure.
  EXPECT_TRUE(stored_upload(arguments) == bytes);
  EXPECT_TRUE(has_one_selection(pool(), shot_id));
}

// The pages' form of the same upload: the bytes as one Base64 text.
TEST_F(ShotImageCommands, TenMebibyteUploadAsBase64ThroughTheDispatcher) {
  std::string bytes = testkit::png(testkit::gradient(16, 16));
  bytes.resize(10u << 20, '\x7f');
  // Base64 writes 4 characters for every 3 bytes, so the same picture takes 13981016 characters
  // here, about a third of the array form.
  const std::string arguments = R"({"workspaceSession":")" + session.id + R"(","shotId":")" +
                                shot_id + R"(","bytes":")" + base64::encode(bytes) +
                                R"(","filename":"big.png"})";

  EXPECT_TRUE(stored_upload(arguments) == bytes);
}

// Base64 that is not the one canonical text of its bytes gets the refusal of a malformed array,
// before anything is stored.
TEST_F(ShotImageCommands, UploadRefusesBase64ThatIsNotCanonical) {
  // Hides the fixture's upload, which turns its bytes into an array; this one passes the JSON
  // value on as it is, be it an array or a string.
  const auto upload = [&](const json& bytes) {
    return call("upload_shot_image",
                {{"shotId", shot_id}, {"bytes", bytes}, {"filename", "a.png"}});
  };
  // 256 does not fit in a byte, so this array is refused, and its text is the yardstick for the
  // strings below. The check that it is not empty keeps the later comparisons from matching two
  // empty texts.
  const std::string malformed_array = upload(json::array({137, 256})).text;
  ASSERT_FALSE(malformed_array.empty());
  const auto files_before = stored_files(workspace.storage_dir);
  // "+/8=" is the canonical text of the bytes FB FF.
  for (const std::string_view text :
       {"+/9=", "+/8", "+/8==", "+/8=\n", " +/8=", "-_8=", "data:image/png;base64,+/8="}) {
    SCOPED_TRACE(text);
    const auto out = upload(text);
    EXPECT_EQ(out.kind, Kind::refusal);
    EXPECT_EQ(out.text, malformed_array);
  }
  EXPECT_EQ(stored_files(workspace.storage_dir), files_before);
}

TEST_F(ShotImageCommands, ArgumentsAreReadBeforeAnyWork) {
  const auto files_before = stored_files(workspace.storage_dir);
  // The call leaves out bytes altogether, which has to end in a refusal of the arguments and not
  // in an error from the upload itself.
  const auto out = call("upload_shot_image", {{"shotId", shot_id}, {"filename", "a.png"}});
  EXPECT_EQ(out.kind, Kind::refusal);
  EXPECT_EQ(stored_files(workspace.storage_dir), files_before);
}

}  // namespace
}  // namespace kivo::testkit
