/*
 * Calls generate_image against a simulated cloud and checks the request it sends, the waits
 * between attempts, and the picture or AppError that comes back. The constructor points the
 * settings at the simulator and replaces the sleeper with a recorder, so retry delays are noted
 * without being waited out. A test queues scripted replies before it calls; each one answers a
 * single request, and once they run out the simulator answers by itself. Requests pile up within a
 * test, so table-driven tests clear them before each case where they count them.
 */
#include "services/generation/image_request.hpp"

#include "providers/cloud_image.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "mirevale-sim/sim_server.hpp"
#include "support/error.hpp"
#include "support/image_codec.hpp"
#include "testkit/recording_sleeper.hpp"
#include "testkit/scoped_settings.hpp"
#include "testkit/test_images.hpp"

namespace kivo {
namespace {

using namespace std::chrono_literals;
using providers::ImageGenParams;
using providers::ImageKind;
namespace kinds = providers::image_kind;

using Failure = std::pair<std::string, std::string>;

// The expected body of the project case spells out this same id, so the two must change together.
const Uuid kProjectId = *Uuid::parse("5b1c2f0e-1a2b-4c3d-8e4f-0123456789ab");

class ImageRequest : public ::testing::Test {
 protected:
  ImageRequest() {
    settings_->cloud.cloud_base_override = cloud_.api_base();
    settings_->sleeper = &sleeper_;
    sim::Account account = cloud_.add_account("13800000000", "secret-1");
    // The account is a local copy, so the new balance reaches the simulator only through
    // update_account.
    account.balance = 100'000;
    cloud_.update_account(account);
    token_ = cloud_.issue_access_token(account.user_id, 1h);
  }

  providers::GeneratedImage generate(const ImageGenParams& params = {},
                                     std::string_view prompt = "海边的灯塔") {
    return generation::generate_image(token_, prompt, params);
  }

  // Message and code of the AppError of a call that must fail.
  Failure failure(const ImageGenParams& params = {}, std::optional<std::string> token = {}) {
    // Only AppError is caught; another exception type escapes and fails the test by itself. If
    // nothing is thrown, a failure is recorded and the empty pair returned also mismatches the
    // expected one.
    try {
      generation::generate_image(token.value_or(token_), "海边的灯塔", params);
    } catch (const AppError& e) {
      return {e.message(), e.code()};
    }
    ADD_FAILURE() << "the request succeeded";
    return {};
  }

  // Scripts the plain generate path only; requests of other image kinds go to other paths and
  // would not take this reply.
  void queue(int status, std::string body = "", std::string content_type = "application/json") {
    sim::ScriptedReply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.content_type = std::move(content_type);
    cloud_.queue("POST", "/images/generate", std::move(reply));
  }

  // The mode is the last part of the path, such as "generate-project", so each kind of image
  // request is looked up separately.
  std::vector<sim::RecordedRequest> sent(std::string_view mode = "generate") const {
    return cloud_.requests("POST", "/images/" + std::string(mode));
  }

  sim::SimServer cloud_;
  kivo::testkit::ScopedSettings settings_;
  testkit::RecordingSleeper sleeper_;
  std::string token_;
};

TEST_F(ImageRequest, DefaultAnswerIsTheServicesPicture) {
  ImageGenParams params;
  params.aspect_ratio = "16:9";
  const auto image = generate(params);
  const auto format = image_codec::sniff(image.bytes);
  // Either format is accepted, and the expected type and extension are then worked out from the
  // bytes themselves.
  ASSERT_TRUE(format == image_codec::Format::png || format == image_codec::Format::jpeg);
  EXPECT_EQ(image.mime_type, format == image_codec::Format::png ? "image/png" : "image/jpeg");
  EXPECT_EQ(image.extension, format == image_codec::Format::png ? "png" : "jpeg");
  EXPECT_EQ(image.parameters.dump(), R"({"provider":"cloud"})");
  const auto header = image_codec::probe(image.bytes);
  ASSERT_TRUE(header.has_value());
  // For 16:9 the longer side is 1024 and the other is 1024 * 9 / 16 = 576.
  EXPECT_EQ(header->width, 1024u);
  EXPECT_EQ(header->height, 576u);

  const auto requests = sent();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + token_);
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  // The body is compared as text: keys are in alphabetical order, and reference_images is present
  // even when empty.
  EXPECT_EQ(requests[0].body,
            R"({"aspect_ratio":"16:9","prompt":"海边的灯塔","reference_images":[]})");
  EXPECT_TRUE(sleeper_.requested().empty());
}

TEST_F(ImageRequest, BodyKeysPerMode) {
  struct Case {
    const char* name;
    ImageKind kind;
    std::vector<std::string> references;
    std::optional<std::string> aspect;
    std::string prompt;
    const char* mode;
    std::string body;
  };
  // A missing aspect is sent as "1:1", whereas a given one goes out exactly as written, leading
  // blank included; the prompt is not trimmed either. Only product requests carry text_only, which
  // is true without references and false with one. Project requests add project_id.
  const Case cases[] = {
      {"generate without aspect",
       kinds::Generate{},
       {},
       std::nullopt,
       " 灯塔 ",
       "generate",
       R"({"aspect_ratio":"1:1","prompt":" 灯塔 ","reference_images":[]})"},
      {"aspect sent unchecked",
       kinds::Generate{},
       {},
       " 16:9",
       "p",
       "generate",
       R"({"aspect_ratio":" 16:9","prompt":"p","reference_images":[]})"},
      {"project",
       kinds::Project{kProjectId},
       {"data:image/jpeg;base64,AAAA"},
       "9:16",
       "p",
       "generate-project",
       R"({"aspect_ratio":"9:16","project_id":"5b1c2f0e-1a2b-4c3d-8e4f-0123456789ab","prompt":"p","reference_images":["data:image/jpeg;base64,AAAA"]})"},
      {"product without references",
       kinds::Product{},
       {},
       std::nullopt,
       "p",
       "generate-product",
       R"({"aspect_ratio":"1:1","prompt":"p","reference_images":[],"text_only":true})"},
      {"product with a reference",
       kinds::Product{},
       {"data:image/png;base64,AA=="},
       "4:3",
       "p",
       "generate-product",
       R"({"aspect_ratio":"4:3","prompt":"p","reference_images":["data:image/png;base64,AA=="],"text_only":false})"},
      {"character",
       kinds::Character{},
       {"a", "b"},
       "3:4",
       "p",
       "generate-character",
       R"({"aspect_ratio":"3:4","prompt":"p","reference_images":["a","b"]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.clear_requests();
    ImageGenParams params{c.references, c.aspect, c.kind};
    EXPECT_EQ(generate(params, c.prompt).parameters.dump(), R"({"provider":"cloud"})");
    const auto requests = sent(c.mode);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, c.body);
    // Counts requests on all paths, so together with the check above it shows that nothing went to
    // another mode.
    EXPECT_EQ(cloud_.requests().size(), 1u);
  }
}

TEST_F(ImageRequest, ThreeRateLimitsThenSuccessWaitFiftySeconds) {
  // The fourth request finds no scripted reply left, so the simulator answers it with a picture.
  for (int i = 0; i < 3; ++i)
    queue(429, R"({"code":"rate_limited","message":"请求过于频繁"})");
  const auto image = generate();
  EXPECT_TRUE(image_codec::decode(image.bytes).has_value());
  EXPECT_EQ(sent().size(), 4u);
  // One wait after each rate limit, 5 + 15 + 30 = 50 seconds, and none after the success.
  EXPECT_EQ(sleeper_.requested(), (std::vector<clock::Duration>{5s, 15s, 30s}));
}

TEST_F(ImageRequest, FourthRateLimitIsMapped) {
  // Three waits allow four attempts, so the fourth 429 is final. Its empty body leaves no message
  // to pass on, and a fixed text with the status is used.
  for (int i = 0; i < 4; ++i)
    queue(429);
  EXPECT_EQ(failure(), Failure("生图服务暂时不可用，请稍后重试（429）", "image_provider_error"));
  EXPECT_EQ(sent().size(), 4u);
  EXPECT_EQ(sleeper_.requested(), (std::vector<clock::Duration>{5s, 15s, 30s}));

  // When the last reply has a message, that message replaces the fixed text. The code is still
  // image_provider_error, not the rate_limited from the body.
  for (int i = 0; i < 4; ++i)
    queue(429, R"({"code":"rate_limited","message":"请求过于频繁，请稍后再试"})");
  EXPECT_EQ(failure(), Failure("请求过于频繁，请稍后再试", "image_provider_error"));
}

TEST_F(ImageRequest, OtherStatusesAreMappedAtOnce) {
  struct Case {
    int status;
    std::string body;
    Failure expected;
  };
  // A non-empty message in a JSON body is passed on; an empty message, an empty body or HTML gives
  // a fixed text. The 401, 402 and 403 cases end with codes of their own, and the others become
  // image_provider_error, even where the body named prompt_rejected. The 302 is reported as a
  // failure, not followed.
  const Case cases[] = {
      {503, "", {"生图服务暂时不可用，请稍后重试（503）", "image_provider_error"}},
      {500,
       "<html><body>Bad Gateway</body></html>",
       {"生图服务暂时不可用，请稍后重试（500）", "image_provider_error"}},
      {401, R"({"code":"unauthorized","message":""})", {"登录已过期，请重新登录", "invalid_token"}},
      {400,
       R"({"code":"prompt_rejected","message":"提示词包含不支持的内容"})",
       {"提示词包含不支持的内容", "image_provider_error"}},
      {302, "", {"生图服务暂时不可用，请稍后重试（302）", "image_provider_error"}},
      {402,
       R"({"code":"insufficient_balance","message":""})",
       {"积分余额不足，请充值后使用", "insufficient_balance"}},
      {403,
       R"({"code":"subscription_required","message":"本月额度已用完"})",
       {"本月额度已用完", "subscription_required"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    cloud_.clear_requests();
    queue(c.status, c.body);
    EXPECT_EQ(failure(), c.expected);
    // One request per case: unlike 429, none of these statuses is tried again.
    EXPECT_EQ(sent().size(), 1u);
  }
  EXPECT_TRUE(sleeper_.requested().empty());
}

TEST_F(ImageRequest, BlankTokenIsSentAndRefusedByTheService) {
  // Blanks do not count as a missing token, so the request really goes out, whereas an empty
  // string gets the offline placeholder. Nothing is scripted here, so the simulator does the
  // refusing, and the message differs from the fixed text for a 401 with an empty message.
  EXPECT_EQ(failure({}, "   "), Failure("登录已失效，请重新登录", "invalid_token"));
  const auto requests = sent();
  ASSERT_EQ(requests.size(), 1u);
  const auto authorization = requests[0].header("Authorization");
  ASSERT_TRUE(authorization.has_value());
  // Trailing blanks of a header value are not part of it on the wire (RFC 9110 field values).
  EXPECT_EQ(authorization->substr(0, 6), "Bearer");
}

TEST_F(ImageRequest, AnswerMustBeAPicture) {
  const vips::VImage picture = testkit::gradient(48, 32);
  const std::string png = testkit::png(picture);
  const std::string gif = testkit::animated_gif({picture});
  struct Case {
    const char* name;
    std::string body;
    ImageKind kind;
    std::optional<std::pair<const char*, const char*>> label;  // none: the call fails
  };
  // Labels follow the bytes, since every reply claims to be image/png: the JPEG body comes back as
  // image/jpeg. The GIF is the exception, keeping the PNG label for a plain request and being
  // refused for a project. Half a PNG still starts with a valid signature, so recognising the
  // format is not enough to accept a picture.
  const Case cases[] = {
      {"jpeg under a png header", testkit::jpeg(picture), kinds::Generate{},
       std::pair{"image/jpeg", "jpeg"}},
      {"webp", testkit::webp(picture), kinds::Project{kProjectId}, std::pair{"image/webp", "webp"}},
      {"png for a project", png, kinds::Project{kProjectId}, std::pair{"image/png", "png"}},
      {"gif keeps the png label", gif, kinds::Generate{}, std::pair{"image/png", "png"}},
      {"gif refused for a project", gif, kinds::Project{kProjectId}, std::nullopt},
      {"empty body", "", kinds::Generate{}, std::nullopt},
      {"json instead of a picture", R"({"url":"https://x/y.png"})", kinds::Character{},
       std::nullopt},
      {"truncated png", png.substr(0, png.size() / 2), kinds::Product{}, std::nullopt},
      {"svg", R"(<svg xmlns="http://www.w3.org/2000/svg"/>)", kinds::Generate{}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImageGenParams params;
    params.kind = c.kind;
    sim::ScriptedReply reply;
    reply.body = c.body;
    reply.content_type = "image/png";
    // The path depends on the kind, so the reply has to be queued where this case's request will
    // arrive.
    cloud_.queue("POST", "/images/" + std::string(cloud::image_mode(c.kind)), reply);
    if (c.label) {
      const auto image = generate(params);
      // The picture is handed on byte for byte, without being encoded again.
      EXPECT_EQ(image.bytes, c.body);
      EXPECT_EQ(image.mime_type, c.label->first);
      EXPECT_EQ(image.extension, c.label->second);
    } else {
      EXPECT_EQ(failure(params), Failure("生图服务未返回有效图片", "image_provider_error"));
    }
  }
}

TEST_F(ImageRequest, TransportFailuresAreNetworkErrors) {
  struct Case {
    const char* name;
    sim::ScriptedReply reply;
  };
  // Three ways to lose an answer: the connection closes with no reply, the body stops partway, or
  // the reply takes 2 seconds against a timeout of 300 milliseconds.
  sim::ScriptedReply closed;
  closed.mode = sim::ScriptedReply::Mode::close_without_reply;
  sim::ScriptedReply cut;
  cut.body = testkit::png(testkit::gradient(64, 64));
  cut.content_type = "image/png";
  cut.mode = sim::ScriptedReply::Mode::drop_mid_body;
  sim::ScriptedReply slow;
  slow.delay = 2s;
  const Case cases[] = {{"closed", closed}, {"body cut", cut}, {"too slow", slow}};
  settings_->image.request_timeout = 300ms;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.clear_requests();
    cloud_.queue("POST", "/images/generate", c.reply);
    // All three give the same message, with no status in it.
    EXPECT_EQ(failure(), Failure("生图服务网络异常", "image_provider_error"));
    // A lost answer is not retried, so the service sees one request per call.
    EXPECT_EQ(sent().size(), 1u);
  }
  EXPECT_TRUE(sleeper_.requested().empty());
}

TEST_F(ImageRequest, NoTokenDrawsThePlaceholderOffline) {
  // No token and an empty token are treated alike.
  for (const std::optional<std::string>& token :
       {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    const auto image = generation::generate_image(token, "灯塔", {});
    EXPECT_EQ(image.mime_type, "image/svg+xml");
    EXPECT_EQ(image.extension, "svg");
    // The default of "" turns a missing provider into a failed comparison instead of an exception.
    EXPECT_EQ(image.parameters.value("provider", ""), "mock");
  }
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(ImageRequest, StandInPictureFollowsPromptAndAspect) {
  struct Case {
    const char* aspect;
    std::uint32_t width, height;
  };
  // The longer side stays 1024 and the other is rounded: 21:9 gives 1024 * 9 / 21 = 438.9, so 439,
  // and 5:4 gives 1024 * 4 / 5 = 819.2, so 819. An aspect that cannot be read gives a square.
  constexpr Case kCases[] = {{"1:1", 1024, 1024},
                             {"9:16", 576, 1024},
                             {"21:9", 1024, 439},
                             {"5:4", 1024, 819},
                             {"nonsense", 1024, 1024}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.aspect);
    ImageGenParams params;
    params.aspect_ratio = c.aspect;
    const auto header = image_codec::probe(generate(params).bytes);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->width, c.width);
    EXPECT_EQ(header->height, c.height);
  }
  // The simulator's picture depends on the prompt alone here: repeating a prompt repeats the
  // bytes, and another prompt changes them.
  EXPECT_EQ(generate({}, "同一个提示词").bytes, generate({}, "同一个提示词").bytes);
  EXPECT_NE(generate({}, "提示词甲").bytes, generate({}, "提示词乙").bytes);
}

}  // namespace
}  // namespace kivo
