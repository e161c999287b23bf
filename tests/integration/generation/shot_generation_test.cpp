/*
 * Runs the commands that generate, regenerate, upload and select a shot's image, and checks them
 * from three sides: the request body the image service received, the stored parameters, and the
 * shot's selection. Project, style, character and shot rows are set up first, because the prompt
 * is assembled from them when the command runs. Failure tests take a snapshot of the selection and
 * the stored files before the call and expect both to be equal afterwards. Throughout, a shot with
 * images must have exactly one selected.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "services/generation/reference_encoding.hpp"
#include "services/storage/media_store.hpp"
#include "testkit/shot_image_fixture.hpp"
#include "testkit/test_images.hpp"

namespace kivo::testkit {
namespace {

using Kind = app::Outcome::Kind;

// Follows the shot's description after a line break in comic projects; video projects end the
// prompt with the suffix below, joined by a comma.
constexpr const char* kComicRequest = "将以上信息生成一个不规则的多格漫画";
constexpr const char* kFilmSuffix =
    "comic panel, clean composition, high detail, cinematic lighting 画面为纯视觉内容，"
    "不包含任何文字、字幕、对话框、标题或水印。";

class ShotGeneration : public ShotImageFixture {
 protected:
  // Leaving the token out uses the session's, while an empty string is passed on as it is and so
  // means signed out.
  app::Outcome generate(const std::string& shot, json body = json::object(),
                        std::optional<std::string> token = std::nullopt,
                        std::string_view command = "generate_shot") {
    json arguments = {{"shotId", shot}, {"body", std::move(body)}};
    arguments["token"] = token ? *token : session.token;
    return call(command, std::move(arguments));
  }

  // The body of the latest image request the stand-in received.
  json sent_body() {
    const auto sent = core.cloud.requests("POST", "/images/generate");
    EXPECT_FALSE(sent.empty());
    // Returns a null value when nothing was sent, so the caller's comparison fails instead of
    // reading the end of an empty list.
    return sent.empty() ? json() : json::parse(sent.back().body);
  }

  // Returns the storage key of the saved picture, which a character row can then refer to.
  std::string stored_picture(const std::string& bytes) {
    return *storage::try_save_image(workspace.storage_dir, bytes, "png");
  }

  json stored_params(const std::string& image_id) {
    // IdRow just reads one text column, so it serves for params here although the value is not an
    // id.
    const auto row = pool().query<IdRow>("SELECT params FROM shot_images WHERE id = ?", image_id);
    return json::parse(*row.at(0).id);
  }
};

TEST_F(ShotGeneration, ComicShotSendsTheComicPageRequest) {
  const std::string shot_id = shot(styled_project("comic"), "少年奔跑");
  // Bound to show that a comic prompt ignores it: neither the name nor the description appears in
  // the expected text.
  character(shot_id, "Ann", "红发女孩");
  const ojson image = value_of(generate(shot_id));

  const json body = sent_body();
  EXPECT_EQ(body["prompt"], std::string("水彩画风, 少年奔跑\n") + kComicRequest);
  EXPECT_EQ(body["aspect_ratio"], "1:1");
  EXPECT_EQ(body["reference_images"], json::array());
  EXPECT_EQ(image["prompt"], body["prompt"]);
  // The stored parameters add the provider to the aspect ratio and references that were sent.
  EXPECT_EQ(stored_params(image["id"].get<std::string>()).dump(),
            R"({"aspect_ratio":"1:1","provider":"cloud","reference_images":[]})");
  EXPECT_EQ(selection_of(pool(), shot_id).status, "generated");
  EXPECT_TRUE(has_one_selection(pool(), shot_id));
}

TEST_F(ShotGeneration, VideoShotWithoutCharacters) {
  const std::string shot_id = shot(styled_project("video"));
  const ojson image = value_of(generate(shot_id));
  // Style, description and suffix are joined by ", ". With no characters there is no empty part
  // between the last two.
  EXPECT_EQ(sent_body()["prompt"], std::string("水彩画风, 雨夜街头, ") + kFilmSuffix);
  EXPECT_EQ(image["prompt"], sent_body()["prompt"]);
}

TEST_F(ShotGeneration, VideoShotSendsItsCharactersAndTheirPictures) {
  const std::string shot_id = shot(styled_project("video"));
  const std::string bob_png = testkit::png(testkit::gradient(900, 300));
  const std::string ann_png = testkit::png(testkit::gradient(40, 60, 4));
  const std::string bob_key = stored_picture(bob_png);
  const std::string ann_key = stored_picture(ann_png);
  character(shot_id, "Bob", "高个男人", bob_key);  // bound first, listed second
  character(shot_id, "Ann", "红发女孩", ann_key);
  // With neither a description nor a picture, this character adds nothing to the prompt or the
  // references.
  character(shot_id, "Cid", "", std::nullopt);
  character(shot_id, "Dan", "", storage_key("png"));  // its file is missing
  // A row's key that points outside the media store is never read, even when a picture is there.
  std::ofstream(workspace.storage_dir / ".." / "outside.png", std::ios::binary) << ann_png;
  character(shot_id, "Eve", "", "../outside.png");

  const ojson image = value_of(generate(shot_id));
  const json body = sent_body();
  // Ann comes before Bob although Bob was bound first. The three characters with empty
  // descriptions leave no stray separators.
  EXPECT_EQ(body["prompt"], std::string("水彩画风, 雨夜街头, 红发女孩, 高个男人, ") + kFilmSuffix);
  // Built with the service's own encoder, so this checks which pictures are sent and in what
  // order, not how they are encoded. Five characters give two references, as the others have no
  // readable picture.
  const json expected_refs = {generation::compressed_reference_data_url(ann_key, ann_png),
                              generation::compressed_reference_data_url(bob_key, bob_png)};
  EXPECT_EQ(body["reference_images"], expected_refs);
  // Bob's picture was stored as PNG but is sent as JPEG.
  EXPECT_TRUE(body["reference_images"][1].get<std::string>().starts_with("data:image/jpeg;"));
  EXPECT_EQ(stored_params(image["id"].get<std::string>())["reference_images"], expected_refs);
  EXPECT_EQ(image["prompt"], body["prompt"]);
}

TEST_F(ShotGeneration, StyleOfTheShotBeforeItsHintBeforeTheProjects) {
  const std::string project = styled_project("comic", "项目画风");
  struct Case {
    const char* name;
    std::optional<std::string> style_id;
    std::optional<std::string> style_hint;
    std::string expected_style;
  };
  // A shot's own style comes first, even when archived, and it also wins when blank: the prompt
  // then has no style part, and the hint is not used instead. An empty hint counts as none and
  // falls through to the project's style.
  const Case cases[] = {
      {"own active style", rows.style("分镜", "分镜画风"), "水墨", "分镜画风, "},
      {"own archived style", rows.style("旧", "旧画风", "archived"), std::nullopt, "旧画风, "},
      {"own blank style", rows.style("空", "  "), "水墨", ""},
      {"hint", std::nullopt, "水墨", "水墨, "},
      {"empty hint", std::nullopt, "", "项目画风, "},
      {"nothing of its own", std::nullopt, std::nullopt, "项目画风, "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new shot for each case, so that no style or hint carries over from the one before.
    const std::string shot_id = shot(project);
    pool().execute("UPDATE shots SET style_id = ?, style_hint = ? WHERE id = ?", c.style_id,
                   c.style_hint, shot_id);
    value_of(generate(shot_id));
    EXPECT_EQ(sent_body()["prompt"], c.expected_style + "雨夜街头\n" + kComicRequest);
  }
}

TEST_F(ShotGeneration, AspectRatioFromTheBodyElseTheProjectElseSquare) {
  struct Case {
    const char* project_ratio;
    json body;
    const char* expected;
  };
  // Missing, empty and null values in the body all fall back to the project's ratio, and an empty
  // project ratio falls back to "1:1". Any other text is used unchanged, so " 16:9" keeps its
  // leading blank both in the request and in the stored parameters.
  const Case cases[] = {
      {"9:16", json::object(), "9:16"},
      {"9:16", {{"aspect_ratio", ""}}, "9:16"},
      {"9:16", {{"aspect_ratio", nullptr}}, "9:16"},
      {"9:16", {{"aspect_ratio", " 16:9"}}, " 16:9"},
      {"", json::object(), "1:1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    const std::string project = styled_project("comic");
    rows.set(project, "aspect_ratio = ?", c.project_ratio);
    const ojson image = value_of(generate(shot(project), c.body));
    EXPECT_EQ(sent_body()["aspect_ratio"], c.expected);
    EXPECT_EQ(stored_params(image["id"].get<std::string>())["aspect_ratio"], c.expected);
  }
}

TEST_F(ShotGeneration, WithoutATokenAPlaceholderIsStored) {
  const std::string project = styled_project("video");
  // "absent" is just a label: the token key is then left out of the arguments, whereas the first
  // case sends it as an empty string.
  for (const std::string token : {"", "absent"}) {
    SCOPED_TRACE(token);
    const std::string shot_id = shot(project);
    json arguments = {{"shotId", shot_id}, {"body", {{"seed", 7}, {"ref_strength", 1}}}};
    if (token.empty())
      arguments["token"] = "";
    const ojson image = value_of(call("generate_shot", arguments));
    EXPECT_TRUE(image["storage_key"].get<std::string>().ends_with(".svg"));
    EXPECT_EQ(selection_of(pool(), shot_id).status, "generated");
    EXPECT_TRUE(has_one_selection(pool(), shot_id));
    const auto row = pool().query<IdRow>("SELECT params FROM shot_images WHERE id = ?",
                                         image["id"].get<std::string>());
    // The strength was given as the integer 1 and is stored as 1.0, so it is kept as a
    // floating-point number, while the seed stays an integer. The placeholder's parameters also
    // include a size, which the cloud's do not.
    EXPECT_EQ(*row.at(0).id, R"({"aspect_ratio":"1:1","provider":"mock","ref_strength":1.0,)"
                             R"("reference_images":[],"seed":7,"size":"2048x2048"})");
  }
  EXPECT_TRUE(core.cloud.requests("POST", "/images/generate").empty());
}

TEST_F(ShotGeneration, MalformedBodiesAreRefusedBeforeAnything) {
  const std::string shot_id = shot(styled_project("comic"));
  // The large seed is 2^63, one more than a signed 64-bit integer can hold. A fraction is not
  // rounded, and numbers given as text, or text given as a number, are not converted.
  const json bodies[] = {
      {{"seed", 7.5}},        {{"seed", 9223372036854775808ull}},
      {{"seed", "7"}},        {{"ref_strength", "1"}},
      {{"aspect_ratio", 16}},
  };
  for (const auto& body : bodies) {
    SCOPED_TRACE(body.dump());
    EXPECT_EQ(generate(shot_id, body).kind, Kind::refusal);
  }
  // A key given twice, as raw text.
  std::promise<app::Outcome> answer;
  // A json object cannot hold the same key twice, so the text is written by hand and given
  // straight to the dispatcher. That bypasses the call helper, so the session id has to be
  // included here.
  core.dispatcher().dispatch("generate_shot",
                             R"({"workspaceSession":")" + session.id + R"(","shotId":")" + shot_id +
                                 R"(","body":{"seed":1,"seed":2}})",
                             [&](app::Outcome out) { answer.set_value(std::move(out)); });
  // Blocks until the callback has delivered the outcome, which also keeps the promise alive for as
  // long as the callback needs it.
  EXPECT_EQ(answer.get_future().get().kind, Kind::refusal);
  EXPECT_EQ(selection_of(pool(), shot_id).image_count, 0);
  EXPECT_TRUE(core.cloud.requests("POST", "/images/generate").empty());
}

TEST_F(ShotGeneration, AProjectStyleIsRequiredEvenWhenTheShotHasOne) {
  struct Case {
    const char* name;
    std::optional<std::string> project_style;
  };
  // A project style that is missing, archived or blank is unusable. This is stricter than for a
  // shot's own style, where archived and blank ones are accepted.
  const Case cases[] = {
      {"no style", std::nullopt},
      {"archived style", rows.style("旧", "旧画风", "archived")},
      {"blank prompt", rows.style("空", "   ")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string project = rows.project("comic");
    rows.set(project, "style_id = ?", c.project_style);
    const std::string shot_id = shot(project);
    // Gives the shot a usable style, so the error below can only come from the project's.
    pool().execute("UPDATE shots SET style_id = ? WHERE id = ?", rows.style("分镜", "分镜画风"),
                   shot_id);
    EXPECT_EQ(generate(shot_id).error,
              ojson({{"message", "请先到「脚本分镜」选择项目画风"}, {"code", "invalid_style"}}));
    EXPECT_EQ(selection_of(pool(), shot_id).image_count, 0);
  }
  // An unknown shot is reported as not found, not as a style problem.
  EXPECT_EQ(generate(new_id()).error, ojson({{"message", "分镜不存在"}, {"code", "not_found"}}));
  EXPECT_TRUE(core.cloud.requests("POST", "/images/generate").empty());
}

TEST_F(ShotGeneration, AFailedImageRequestChangesNothing) {
  const std::string shot_id = shot(styled_project("comic"));
  // An image that is already selected makes a wrongly cleared or replaced selection visible in the
  // snapshot.
  rows.shot_image(shot_id, storage_key("png"), true);
  const SelectionState before = selection_of(pool(), shot_id);
  const auto files_before = stored_files(workspace.storage_dir);
  // One reply is enough, because a 503 is not retried the way a 429 is.
  sim::ScriptedReply unavailable;
  unavailable.status = 503;
  core.cloud.queue("POST", "/images/generate", unavailable);

  const auto out = generate(shot_id);
  EXPECT_EQ(out.error["code"], "image_provider_error");
  EXPECT_EQ(selection_of(pool(), shot_id), before);
  // Comparing the file listings shows that the failed call left no new file and removed none.
  EXPECT_EQ(stored_files(workspace.storage_dir), files_before);
}

TEST_F(ShotGeneration, RegenerateAddsAndSelectsAFourthImage) {
  const std::string shot_id = shot(styled_project("comic"));
  std::vector<std::string> earlier;
  for (int i = 0; i < 3; ++i)
    earlier.push_back(rows.shot_image(shot_id, storage_key("png"), i == 2));

  const ojson image = value_of(generate(shot_id, json::object(), {}, "regenerate_shot"));
  const SelectionState state = selection_of(pool(), shot_id);
  EXPECT_EQ(state.image_count, 4);
  EXPECT_EQ(state.selected_image_id, image["id"].get<std::string>());
  EXPECT_TRUE(has_one_selection(pool(), shot_id));
  for (const auto& id : earlier) {
    // The flag is cast to text because IdRow reads a text column.
    const auto flag =
        pool().query<IdRow>("SELECT CAST(is_selected AS TEXT) FROM shot_images WHERE id = ?", id);
    EXPECT_EQ(*flag.at(0).id, "0");
  }
}

// A trigger makes one statement of a selection transaction fail: everything the transaction did
// is rolled back, and a file stored for it does not stay behind.
TEST_F(ShotGeneration, AFailureInsideTheTransactionLeavesSelectionAndFilesAsTheyWere) {
  struct Case {
    const char* command;
    const char* trigger;
    const char* message;
  };
  constexpr const char* kOnFlags = "BEFORE UPDATE OF is_selected ON shot_images";
  constexpr const char* kOnInsert = "BEFORE INSERT ON shot_images";
  constexpr const char* kOnShot = "BEFORE UPDATE OF selected_image_id ON shots";
  // Each row breaks one statement and names the message that statement must produce, with the
  // trigger's text after the colon. Selecting an image inserts nothing, so it has no insert case,
  // and its message for the flag update differs from that of the other two commands.
  const Case cases[] = {
      {"generate_shot", kOnFlags, "取消旧选用失败: injected"},
      {"generate_shot", kOnInsert, "写入生成图失败: injected"},
      {"generate_shot", kOnShot, "更新分镜选用失败: injected"},
      {"upload_shot_image", kOnFlags, "取消旧选用失败: injected"},
      {"upload_shot_image", kOnInsert, "写入上传图失败: injected"},
      {"upload_shot_image", kOnShot, "更新分镜选用失败: injected"},
      {"select_shot_image", kOnFlags, "更新选用状态失败: injected"},
      {"select_shot_image", kOnShot, "更新分镜选用失败: injected"},
  };
  // All cases share this shot, which works only because each failure is fully undone; the pending
  // check in the loop stops the test if one was not.
  const std::string shot_id = shot(styled_project("comic"));
  // SQLite fires these triggers per affected row, so an image must already be selected for
  // clearing the old flag to reach the trigger.
  rows.shot_image(shot_id, storage_key("png"), true);
  const std::string unselected = rows.shot_image(shot_id, storage_key("png"), false);
  const std::string png = testkit::png(testkit::gradient(8, 8));
  json png_array = json::array();
  // Reading through unsigned char keeps bytes of 128 and above positive; the PNG signature already
  // starts with one, 0x89.
  for (const unsigned char b : png)
    png_array.push_back(b);
  const auto run = [&](std::string_view command) {
    if (command == "generate_shot")
      return generate(shot_id);
    if (command == "upload_shot_image")
      return call(command, {{"shotId", shot_id}, {"bytes", png_array}, {"filename", "a.png"}});
    return call(command, {{"shotId", shot_id}, {"imageId", unselected}});
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.trigger);
    const SelectionState before = selection_of(pool(), shot_id);
    ASSERT_EQ(before.status, "pending");
    const auto files_before = stored_files(workspace.storage_dir);
    // ABORT undoes just the failing statement and leaves the transaction open, so restoring the
    // earlier statements is up to the command's own rollback.
    pool().execute(std::string("CREATE TRIGGER injected ") + c.trigger +
                   " BEGIN SELECT RAISE(ABORT, 'injected'); END");
    const auto out = run(c.command);
    // Dropped before the checks, as the next case creates a trigger of the same name.
    pool().execute("DROP TRIGGER injected");

    EXPECT_EQ(out.error, ojson({{"message", c.message}, {"code", "error"}}));
    EXPECT_EQ(selection_of(pool(), shot_id), before);
    EXPECT_TRUE(has_one_selection(pool(), shot_id));
    // Generate and upload have a picture to store, so an equal listing means their file was
    // removed again after the rollback.
    EXPECT_EQ(stored_files(workspace.storage_dir), files_before);
  }
}

TEST_F(ShotGeneration, TwoGenerationsOfOneShotAtOnceLeaveOneSelection) {
  const std::string shot_id = shot(styled_project("comic"));
  const json arguments = {{"shotId", shot_id}, {"body", json::object()}, {"token", session.token}};
  std::int64_t made = 0;
  for (int round = 0; round < 4; ++round) {
    // Both calls work on the same shot at once, and either may finish last.
    const auto outcomes = call_together("generate_shot", {arguments, arguments});
    std::vector<std::string> ids;
    for (const auto& out : outcomes)
      ids.push_back(value_of(out)["id"]);
    // Neither call replaces the other's image, so the count goes 2, 4, 6, 8 over the four rounds.
    made += 2;
    const SelectionState state = selection_of(pool(), shot_id);
    EXPECT_EQ(state.image_count, made);
    EXPECT_TRUE(has_one_selection(pool(), shot_id));
    // Whichever call wins, the selected image must come from this round and not from an earlier
    // one.
    EXPECT_TRUE(state.selected_image_id == ids[0] || state.selected_image_id == ids[1]);
  }
}

}  // namespace
}  // namespace kivo::testkit
