/*
 * Checks the storyboard writer on its own and then the language model routes of the server. The
 * writer tests feed one script through the writer and read the result with the storyboard
 * service's own parsers, so both sides must agree on the format. The route tests share a fixture
 * that gives each of them a new server with one signed-in account. They cover the accepted answer
 * formats, the refusals, and the ledger that follows a storyboard request from answered to charged
 * and voided.
 */
#include <gtest/gtest.h>

#include "mirevale-sim/sim_server.hpp"
#include "mirevale-sim/storyboard_writer.hpp"
#include "services/storyboard/json.hpp"
#include "services/storyboard/markdown.hpp"
#include "services/storyboard/prompts.hpp"
#include "support/http_client.hpp"

namespace kivo::sim {
namespace {

using namespace std::chrono_literals;

// Two paragraphs, split by the blank line. The first has seven sentences, the second has two
// lines, one of them indented and with a question inside quotation marks.
constexpr std::string_view kScript =
    "清晨，阿林推开窗。他看见街对面的面包店。店主朝他挥手！他笑了。他穿好外套。"
    "他走下楼梯。他推开店门。\n"
    "\n"
    "  店主问：“还是老样子吗？”\n"
    "阿林点头。";

TEST(StoryboardWriter, FilmActsFromParagraphsAndSentences) {
  const auto acts =
      storyboard::extract_acts_json(write_film_storyboard(kScript, AnswerForm::json_object));
  // The seven sentences of the first paragraph fill one act of five shots and one of two. The
  // second paragraph starts an act of its own instead of filling up the one before.
  ASSERT_EQ(acts.size(), 3u);
  EXPECT_EQ(acts[0].shots.size(), 5u);
  EXPECT_EQ(acts[1].shots.size(), 2u);
  EXPECT_EQ(acts[2].shots.size(), 2u);
  // The title is the act's first sentence without its full stop.
  EXPECT_EQ(acts[0].title, "清晨，阿林推开窗");
  const auto& asked = acts[2].shots[0];
  // The indent is gone, and the question mark inside the quotation has not split the line into two
  // shots.
  EXPECT_EQ(asked.visual, "店主问：“还是老样子吗？”");
  // The scene number is 2 although this is the third act, in line with the paragraph. The time of
  // day is named only in the first paragraph of the script.
  EXPECT_EQ(asked.scene, "故事场景2｜清晨");
  // The quoted words are taken out of the sentence and given as speech.
  EXPECT_EQ(asked.audio, "【音效】：环境底噪、脚步声\n角色：还是老样子吗？");
  for (const auto& act : acts) {
    for (const auto& shot : act.shots) {
      EXPECT_FALSE(shot.shot_size.empty());
      EXPECT_FALSE(shot.camera.empty());
      EXPECT_TRUE(shot.mood.has_value());
    }
  }
}

TEST(StoryboardWriter, MarkdownFormReadsLikeTheJsonForm) {
  const auto from_json =
      storyboard::extract_acts_json(write_film_storyboard(kScript, AnswerForm::json_object));
  const auto from_markdown =
      storyboard::extract_acts(write_film_storyboard(kScript, AnswerForm::text));
  // Fatal, because the loop uses the same index for both lists.
  ASSERT_EQ(from_markdown.size(), from_json.size());
  for (std::size_t i = 0; i < from_json.size(); ++i) {
    EXPECT_EQ(from_markdown[i].title, from_json[i].title);
    EXPECT_EQ(from_markdown[i].shots, from_json[i].shots);
  }
}

TEST(StoryboardWriter, ComicActsAreTheParagraphs) {
  const auto acts =
      storyboard::extract_comic_acts(write_comic_storyboard(kScript, AnswerForm::json_object));
  ASSERT_EQ(acts.size(), 2u);
  // Here a paragraph is one act whatever its length, with its lines kept apart and the indent
  // removed.
  EXPECT_EQ(acts[1].content, "店主问：“还是老样子吗？”\n阿林点头。");
  // A script of nothing but white space gives no acts.
  EXPECT_TRUE(storyboard::extract_comic_acts(write_comic_storyboard(" \n", AnswerForm::json_object))
                  .empty());
}

class LlmRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& account = cloud_.add_account("13900000200", "pw");
    token_ = cloud_.issue_access_token(account.user_id, 1h);
  }

  // With authorised set to false the request goes out without a token. A failed transfer is
  // recorded and gives a default response, so the caller's status check still runs.
  http::Response post(const std::string& path, const json& body, bool authorised = true) {
    auto request = http::Request::post_json(cloud_.api_base() + path, body);
    if (authorised)
      request.bearer = token_;
    auto response = http::send(request);
    EXPECT_TRUE(response.has_value());
    return response.value_or(http::Response{});
  }

  // The format is a JSON value rather than a string, so a test can pass either the plain name or
  // an object with a "type".
  static json chat_body(json response_format) {
    return {{"messages",
             {{{"role", "system"}, {"content", "影视分镜头脚本"}},
              {{"role", "user"}, {"content", "故事文本：\n雨停了。"}}}},
            {"temperature", 0.6},
            {"response_format", std::move(response_format)}};
  }

  SimServer cloud_;
  std::string token_;
};

TEST_F(LlmRoutes, ResponseFormatInBothForms) {
  struct Case {
    std::string_view name;
    json format;
    int status;
    bool markdown;
  };
  const Case cases[] = {
      {"string json_object", "json_object", 200, false},
      {"string text", "text", 200, true},
      {"object json_object", {{"type", "json_object"}}, 200, false},
      {"object text", {{"type", "text"}}, 200, true},
      {"unknown format", "xml", 400, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto response = post("/llm/chat", chat_body(c.format));
    EXPECT_EQ(response.status, c.status);
    // A refusal carries no answer text, and at() would throw on the missing field.
    if (c.status != 200)
      continue;
    const auto content = parse_json(response.body)->at("content").get<std::string>();
    // Only the Markdown form opens with the heading of the first act, so the start of the text
    // tells the two forms apart.
    EXPECT_EQ(content.starts_with("## 第一幕"), c.markdown);
  }
}

TEST_F(LlmRoutes, RefusesWithoutLoginOrIds) {
  auto response = post("/llm/chat", chat_body("json_object"), false);
  EXPECT_EQ(response.status, 401);
  EXPECT_EQ(parse_json(response.body)->at("code"), "unauthorized");

  // The same body is accepted by the chat route. This route also needs request_id and project_id,
  // which are missing here.
  response = post("/llm/storyboard", chat_body("json_object"));
  EXPECT_EQ(response.status, 400);

  // The token is sent, so the 400 is about the messages, which must be a list and not a string.
  response = post("/llm/chat", {{"messages", "雨"}});
  EXPECT_EQ(response.status, 400);
}

TEST_F(LlmRoutes, LedgerIgnoresRepeatsAndRefusesContradictions) {
  const std::string id = Uuid::random_v4().hyphenated();
  json body = chat_body("json_object");
  body["request_id"] = id;
  body["project_id"] = Uuid::random_v4().hyphenated();
  ASSERT_EQ(post("/llm/storyboard", body).status, 200);

  // Asks the server anew at each call, so it shows the state after the latest action.
  auto state = [&] {
    auto request = http::Request::get(cloud_.api_base() + "/llm/storyboard/" + id);
    request.bearer = token_;
    return parse_json(http::send(request)->body)->at("state").get<std::string>();
  };
  auto act = [&](std::string_view action) {
    return post("/llm/storyboard/" + id + "/" + std::string(action), json::object()).status;
  };
  EXPECT_EQ(state(), "answered");
  // Nothing has been charged yet, so finishing contradicts the ledger and changes nothing: the
  // charge that follows still works.
  EXPECT_EQ(act("finish"), 409);
  EXPECT_EQ(act("charge"), 200);
  // Repeating an action that has already happened is answered with 200, so a client may send it
  // again after a lost answer.
  EXPECT_EQ(act("charge"), 200);
  EXPECT_EQ(state(), "charged");
  // A charged request can still be voided. After that, finish is refused just as it was before the
  // charge.
  EXPECT_EQ(act("void"), 200);
  EXPECT_EQ(act("void"), 200);
  EXPECT_EQ(act("finish"), 409);
  EXPECT_EQ(state(), "voided");

  const auto& other = cloud_.add_account("13900000201", "pw");
  auto request = http::Request::post_json(cloud_.api_base() + "/llm/storyboard/" + id + "/charge",
                                          json::object());
  request.bearer = cloud_.issue_access_token(other.user_id, 1h);
  // The id exists, but it belongs to the first account, so this one is told that there is no such
  // request.
  EXPECT_EQ(http::send(request)->status, 404);
}

}  // namespace
}  // namespace kivo::sim
