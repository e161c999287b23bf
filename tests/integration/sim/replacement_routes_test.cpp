/*
 * Runs video replacement against the simulated cloud, from photo upload to finished file. A photo
 * goes to the image host first, and the URL it returns is passed to submit together with a
 * reference video, a length and the expected price. The server charges the account and returns a
 * task, which moves on as its status is read and then offers a file. The fixture supplies a
 * server, an account with 1000 credits and a real 5 second video. A separate test checks the
 * multipart parser.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "mirevale-sim/image_host.hpp"
#include "mirevale-sim/multipart.hpp"
#include "mirevale-sim/sim_server.hpp"
#include "support/files.hpp"
#include "support/http_client.hpp"
#include "support/ids.hpp"
#include "testkit/lavfi_video.hpp"
#include "testkit/test_images.hpp"

namespace kivo::sim {
namespace {

namespace fs = std::filesystem;

struct Answer {
  long status = 0;
  json body;
  // Kept for failure messages, since a body that does not parse leaves nothing to show in the JSON
  // field.
  std::string raw;
};

Answer exchange(const http::Request& request) {
  const auto response = http::send(request);
  EXPECT_TRUE(response.has_value());
  if (!response)
    return {};
  return {response->status, parse_json(response->body).value_or(json{}), response->body};
}

class SimReplacement : public ::testing::Test {
 protected:
  SimReplacement() {
    const auto& account = cloud.add_account("13900007070", "secret-1");
    user = account.user_id;
    token = cloud.issue_access_token(user, std::chrono::minutes{5});
    // A copy of the stored account: the credits count only after update_account has written it
    // back.
    Account funded = *cloud.account(user);
    funded.balance = 1000;
    cloud.update_account(funded);
    testkit::make_video(reference_file,
                        {.width = 320, .height = 180, .seconds = 5, .sound = false});
    // The file is read into memory once, and submit sends these bytes unless a test brings its own
    // video.
    reference = *files::read_file(reference_file);
  }
  ~SimReplacement() override { fs::remove_all(folder); }

  // The image host has its own base address and takes no login here. It reports success as code
  // 200 inside the JSON body, which is separate from the HTTP status.
  std::string upload(const std::string& bytes) {
    http::Request request;
    request.method = "POST";
    request.url = cloud.image_host_base() + std::string(kImageUploadPath);
    request.multipart.push_back({"image", bytes, "reference.jpeg", "image/jpeg"});
    const Answer answer = exchange(request);
    EXPECT_EQ(answer.body.value("code", 0), 200) << answer.raw;
    return answer.body["data"].value("url", "");
  }

  // The defaults belong together: 5 seconds at 20 credits each cost 100. Each new Submission draws
  // its own request id, while sending the same object twice repeats the id and so counts as a
  // retry.
  struct Submission {
    std::string request_id = new_id();
    std::uint32_t duration = 5;
    std::uint32_t price = 100;
    // Left unset, this stands for the fixture's video. An empty string is sent as an empty file,
    // which one of the cases needs.
    std::optional<std::string> video = {};
    std::vector<std::string> image_urls = {};
    std::optional<std::string> role_cues = {};
  };
  Answer submit(const Submission& s, std::optional<std::string> bearer = {}) {
    http::Request request;
    request.method = "POST";
    // Id, length and price travel in the query, and only the video, photo addresses and cues are
    // multipart fields.
    request.url = cloud.api_base() + "/videos/replacement?client_request_id=" + s.request_id +
                  "&duration=" + std::to_string(s.duration) +
                  "&expected_price=" + std::to_string(s.price);
    request.bearer = bearer ? *bearer : token;
    request.multipart.push_back({"video", s.video.value_or(reference), "video.mp4", "video/mp4"});
    // One field of the same name per photo. Their order matters, because role cues refer to a
    // photo by its number.
    for (const std::string& url : s.image_urls)
      request.multipart.push_back({"image_url", url, std::nullopt, std::nullopt});
    if (s.role_cues)
      request.multipart.push_back({"role_cues", *s.role_cues, std::nullopt, std::nullopt});
    return exchange(request);
  }
  Answer get(const std::string& path) {
    http::Request request = http::Request::get(cloud.api_base() + path);
    request.bearer = token;
    return exchange(request);
  }
  std::string photo() { return testkit::jpeg(testkit::gradient(400, 500)); }

  SimServer cloud;
  std::string user, token;
  // The random part keeps runs apart from each other. This must stay above reference_file, since
  // members are initialised in the order they are declared.
  fs::path folder = fs::temp_directory_path() / ("kivo-sim-replacement-" + new_simple_id());
  fs::path reference_file = folder / "depth.mp4";
  std::string reference;
};

TEST_F(SimReplacement, ImageHostKeepsAndServesUploads) {
  const std::string bytes = photo();
  const std::string url = upload(bytes);
  ASSERT_TRUE(url.starts_with(cloud.image_host_base() + "/tmp/uploads/")) << url;
  const auto served = http::send(http::Request::get(url));
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  // The host returns the uploaded bytes unchanged.
  EXPECT_EQ(served->body, bytes);
  EXPECT_EQ(served->header("Content-Type"), "image/jpeg");
  EXPECT_EQ(http::send(http::Request::get(cloud.image_host_base() + "/tmp/uploads/0.jpeg"))->status,
            404);

  http::Request empty;
  empty.method = "POST";
  empty.url = cloud.image_host_base() + std::string(kImageUploadPath);
  // The file is sent under the name "file" instead of "image", so the host finds no image and
  // answers with code 400.
  empty.multipart.push_back({"file", bytes, "a.jpeg", "image/jpeg"});
  EXPECT_EQ(exchange(empty).body.value("code", 0), 400);
}

TEST_F(SimReplacement, ScriptedUploadFailures) {
  struct Case {
    UploadFailure failure;
    long status;
    // The code inside the body, left empty where the answer has no JSON code to compare.
    std::optional<int> code;
  };
  // Null data, another host and another path all come with status 200 and code 200, so only the
  // data itself gives them away. The 302 arrives here as it is, so the client does not follow the
  // redirect.
  const Case cases[] = {
      {UploadFailure::code_201, 200, 201},   {UploadFailure::null_data, 200, 200},
      {UploadFailure::other_host, 200, 200}, {UploadFailure::other_path, 200, 200},
      {UploadFailure::redirect, 302, {}},    {UploadFailure::server_error, 500, 500},
      {UploadFailure::bad_json, 200, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.failure));
    // One failure is queued for one upload, which keeps each case paired with its own answer. The
    // one-byte image does not matter, as the answer is scripted.
    queue_upload_failure(cloud, c.failure);
    http::Request request;
    request.method = "POST";
    request.url = cloud.image_host_base() + std::string(kImageUploadPath);
    request.multipart.push_back({"image", "x", "reference.jpeg", "image/jpeg"});
    const Answer answer = exchange(request);
    EXPECT_EQ(answer.status, c.status);
    if (c.code) {
      EXPECT_EQ(answer.body.value("code", 0), *c.code);
    }
  }
}

TEST_F(SimReplacement, CompletesWithTheFramesAskedForAt24Fps) {
  const std::string url = upload(photo());
  const Answer started = submit({.duration = 5, .price = 100, .image_urls = {url}});
  ASSERT_EQ(started.status, 200) << started.raw;
  const std::string task = started.body.value("id", "");
  ASSERT_TRUE(Uuid::parse(task));
  EXPECT_EQ(started.body.value("status", ""), "queued");
  // The price is taken on submission, 1000 - 100, before the task has run.
  EXPECT_EQ(cloud.account(user)->balance, 900);

  // The file is refused while the task is unfinished. The first status read then finds it running
  // and the second finds it completed.
  EXPECT_EQ(get("/videos/task/" + task + "/file").status, 409);
  EXPECT_EQ(get("/videos/task/" + task).body.value("status", ""), "running");
  const Answer done = get("/videos/task/" + task);
  EXPECT_EQ(done.body, json({{"id", task}, {"status", "completed"}, {"error", nullptr}}));

  http::Request file = http::Request::get(cloud.api_base() + "/videos/task/" + task + "/file");
  file.bearer = token;
  const auto result = http::send(file);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->header("X-Video-Task-Id"), task);
  // The probe works on files, so the downloaded bytes are stored first.
  ASSERT_TRUE(files::write_file(folder / "result.mp4", result->body));
  // Five seconds at 24 frames per second are 120 frames, in the 320 by 180 size of the reference.
  EXPECT_EQ(testkit::probe_video(folder / "result.mp4"),
            (testkit::VideoFacts{320, 180, 120, "24/1"}));
}

TEST_F(SimReplacement, IdempotentPerRequestIdAndLookedUpByIt) {
  const std::string url = upload(photo());
  // One object is used for both submissions, so they share a request id.
  Submission submission{.duration = 10, .price = 200, .image_urls = {url}};
  EXPECT_EQ(get("/videos/replacement/request/" + submission.request_id).status, 404);
  const Answer first = submit(submission);
  ASSERT_EQ(first.status, 200) << first.raw;
  submission.image_urls.clear();  // a repeat is answered by its id alone
  const Answer again = submit(submission);
  EXPECT_EQ(again.body, first.body);
  // Charged once: 1000 - 200. A second charge would leave 600.
  EXPECT_EQ(cloud.account(user)->balance, 800);

  const Answer found = get("/videos/replacement/request/" + submission.request_id);
  EXPECT_EQ(found.status, 200);
  EXPECT_EQ(found.body.value("id", ""), first.body.value("id", ""));
  const std::string stranger = cloud.issue_access_token(
      cloud.add_account("13900007171", "s").user_id, std::chrono::minutes{5});
  http::Request lookup =
      http::Request::get(cloud.api_base() + "/videos/replacement/request/" + submission.request_id);
  lookup.bearer = stranger;
  // The lookup is bound to the account: the same request id is found by its owner but not by
  // someone else.
  EXPECT_EQ(exchange(lookup).status, 404);
  EXPECT_EQ(get("/videos/task/" + first.body.value("id", "") + "x").status, 404);
}

TEST_F(SimReplacement, ChecksTheRequest) {
  const std::string one = upload(photo());
  const std::string two = upload(photo());
  // Photos are counted from 1 in the cues, so with two photos image 2 is the last valid number and
  // image 3 is refused below.
  const std::string cues =
      R"([{"start":0,"end":120,"targets":[{"image":2,"frame":0,"x":1,"y":1}]}])";
  struct Case {
    std::string_view name;
    Submission submission;
    long status;
    // Most cases end in this code, so only the others name one.
    std::string code = "bad_request";
  };
  // Each case departs from a valid request in one point. The large video is a single byte over 16
  // * 1024 * 1024. Seven seconds cost 7 * 20 = 140, so 141 is refused, as is 99 for five seconds.
  // Fifteen seconds cost 300, one credit more than the account will hold.
  const Case cases[] = {
      {"no photo", {.image_urls = {}}, 400},
      {"six photos", {.image_urls = {one, one, one, one, one, one}}, 400},
      {"a photo elsewhere", {.image_urls = {"https://example.com/tmp/uploads/a.jpeg"}}, 400},
      {"a photo not uploaded",
       {.image_urls = {cloud.image_host_base() + "/tmp/uploads/0.jpeg"}},
       400},
      {"two people without cues", {.image_urls = {one, two}}, 400},
      {"cues naming a third person",
       {.image_urls = {one, two},
        .role_cues = R"([{"start":0,"end":1,"targets":[{"image":3,"frame":0,"x":1,"y":1}]}])"},
       400},
      {"cues not JSON", {.image_urls = {one, two}, .role_cues = "[{"}, 400},
      {"an empty video", {.video = "", .image_urls = {one}}, 400},
      {"a video over 16 MiB",
       {.video = std::string(16 * 1024 * 1024 + 1, 'v'), .image_urls = {one}},
       413,
       "video_too_large"},
      {"duration 4", {.duration = 4, .image_urls = {one}}, 400},
      {"another price", {.duration = 5, .price = 99, .image_urls = {one}}, 409, "price_changed"},
      {"per second beyond the table",
       {.duration = 7, .price = 141, .image_urls = {one}},
       409,
       "price_changed"},
      {"over the balance",
       {.duration = 15, .price = 300, .image_urls = {one, two}, .role_cues = cues},
       402,
       "insufficient_balance"},
  };
  Account poor = *cloud.account(user);
  // One credit short of the 300 that the last case costs, yet enough for the shorter videos, so
  // those cannot fail for lack of credits.
  poor.balance = 299;
  cloud.update_account(poor);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer answer = submit(c.submission);
    EXPECT_EQ(answer.status, c.status) << answer.raw;
    EXPECT_EQ(answer.body.value("code", ""), c.code);
  }
  EXPECT_EQ(
      submit({.duration = 7, .price = 140, .image_urls = {one, two}, .role_cues = cues}).status,
      200);
  // 299 - 140 = 159, which also shows that none of the refused requests took anything.
  EXPECT_EQ(cloud.account(user)->balance, 159);
  EXPECT_EQ(submit({.image_urls = {one}}, "not-a-token").status, 401);
}

TEST(SimMultipart, ReadsFieldsInOrder) {
  // The first part's data starts with a line break and holds "-b-", which resembles the boundary
  // but is not one. The second part has an unquoted name and neither file name nor type.
  const std::string body =
      "--b\r\nContent-Disposition: form-data; name=\"video\"; filename=\"video.mp4\"\r\n"
      "Content-Type: video/mp4\r\n\r\n\r\n-b-\r\n--b\r\nContent-Disposition: form-data; "
      "name=image_url\r\n\r\nhttp://a\r\n--b--\r\n";
  const auto fields = parse_multipart("multipart/form-data; boundary=b", body);
  ASSERT_TRUE(fields);
  ASSERT_EQ(fields->size(), 2u);
  EXPECT_EQ((*fields)[0].name, "video");
  EXPECT_EQ((*fields)[0].filename, "video.mp4");
  EXPECT_EQ((*fields)[0].content_type, "video/mp4");
  // Only the line break right before the boundary is dropped. The one at the start belongs to the
  // data.
  EXPECT_EQ((*fields)[0].data, "\r\n-b-");
  EXPECT_EQ((*fields)[1].name, "image_url");
  EXPECT_EQ((*fields)[1].data, "http://a");
  // A body that breaks off before the closing boundary yields no fields at all, and neither does a
  // content type other than multipart.
  EXPECT_FALSE(parse_multipart("multipart/form-data; boundary=b", "--b\r\nx"));
  EXPECT_FALSE(parse_multipart("application/json", body));
}

}  // namespace
}  // namespace kivo::sim
