/*
 * Checks which requests the media server answers and with what headers and bytes. Most tests pass
 * a handmade request head straight to answer(), and the last one goes over a real loopback
 * connection. The fixture writes a clip and a picture into the workspace of a freshly opened
 * session, and the server reads the same application state, so a session closed through the
 * command harness is closed for the server too.
 */
#include "platform/media_server.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "support/http_client.hpp"
#include "testkit/command_harness.hpp"

namespace kivo::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kClip = "7d444840-9dc0-11d1-b245-5ffdce74fad2";
// A stored file of another kind than the clip, for the case where an existing file must still be
// refused.
constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef.png";
constexpr std::string_view kAppOrigin = "kivo://localhost";

class MediaServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = core_.open_account();
    const auto ws = core_.state().workspace(*Uuid::parse(session_.id));
    fs::create_directories(ws->video_replacement_dir / std::string(kClip));
    // Three MiB, so that the clip is longer than the two MiB that one open-ended range is answered
    // with.
    std::ofstream(ws->video_replacement_dir / std::string(kClip) / "source.mp4", std::ios::binary)
        << std::string(3 * 1024 * 1024, 'v');
    fs::create_directories(ws->storage_dir);
    std::ofstream(ws->storage_dir / std::string(kKey), std::ios::binary) << "png";
  }

  // The server's address split the way a request carries it.
  std::string host() const {
    const std::string base = server_.base();
    return base.substr(7, base.find('/', 7) - 7);
  }
  std::string secret() const { return server_.base().substr(server_.base().rfind('/') + 1); }
  std::string clip_path() const {
    return "/" + session_.id + "_" + std::string(kClip) + "_source.mp4";
  }

  // Builds a request that passes the host check by default; a test that needs another host
  // replaces the headers afterwards.
  http::RequestHead request(std::string target,
                            std::vector<std::pair<std::string, std::string>> extra = {},
                            std::string method = "GET") const {
    http::RequestHead r{std::move(method), std::move(target), "HTTP/1.1", {{"Host", host()}}};
    for (auto& header : extra)
      r.headers.push_back(std::move(header));
    return r;
  }

  // The bytes that follow the answer's head.
  static std::string body(const MediaServer::Answer& answer) {
    if (!answer.file)
      return answer.body;
    // The answer names an open file with an offset and a length instead of carrying the bytes.
    // pread takes the offset directly, and comparing its result with the length makes a short read
    // fail the test.
    std::string bytes(answer.file->length, '\0');
    EXPECT_EQ(::pread(answer.file->file.get(), bytes.data(), bytes.size(),
                      static_cast<off_t>(answer.file->offset)),
              static_cast<ssize_t>(bytes.size()));
    return bytes;
  }

  // Names are compared with exact case, and nullopt tells a header that is absent from one that is
  // empty.
  static std::optional<std::string> header(const MediaServer::Answer& answer,
                                           std::string_view name) {
    for (const auto& [key, value] : answer.headers) {
      if (key == name)
        return value;
    }
    return std::nullopt;
  }

  testkit::CommandHarness core_;
  testkit::Session session_;
  // Declared after core_ because it is built from that state, and so it is also destroyed first.
  // It exists before SetUp opens the account, so sessions have to be found at request time.
  MediaServer server_{core_.state(), std::string(kAppOrigin)};
};

// An open-ended range is cut to 2097152 bytes, so the last position is 2097151 while the total
// stays 3145728. The request has no Origin header, and the answer therefore carries no CORS
// header.
TEST_F(MediaServerTest, ServesClipRangesBehindTheSecret) {
  const auto answer =
      server_.answer(request("/" + secret() + clip_path(), {{"Range", "bytes=0-"}}));
  EXPECT_EQ(answer.status, 206);
  EXPECT_EQ(body(answer), std::string(2097152, 'v'));
  EXPECT_EQ(header(answer, "Content-Range"), "bytes 0-2097151/3145728");
  EXPECT_EQ(header(answer, "Accept-Ranges"), "bytes");
  EXPECT_EQ(header(answer, "Access-Control-Allow-Origin"), std::nullopt);
}

TEST_F(MediaServerTest, RefusesWhatIsNotAnMp4OfThisRun) {
  struct Case {
    const char* name;
    http::RequestHead request;
    int status;
  };
  // The cases start from a path that would be served and spoil one thing each, so the status can
  // be traced to that one change. The picture was written by SetUp, so its 404 does not come from
  // a file that is absent.
  const std::string good = "/" + secret() + clip_path();
  http::RequestHead foreign_host = request(good);
  foreign_host.headers = {{"Host", "attacker.example:80"}};
  http::RequestHead no_host = request(good);
  no_host.headers.clear();
  const Case cases[] = {
      {"wrong secret", request("/" + std::string(secret().size(), '0') + clip_path()), 404},
      {"no secret", request(clip_path()), 404},
      {"secret without separator", request("/" + secret() + clip_path().substr(1)), 404},
      {"not an mp4", request("/" + secret() + "/" + session_.id + "_" + std::string(kKey)), 404},
      {"unknown session",
       request("/" + secret() + "/" + new_id() + "_" + std::string(kClip) + "_source.mp4"), 404},
      {"foreign host", foreign_host, 421},
      {"no host", no_host, 421},
      {"post", request(good, {}, "POST"), 405},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(server_.answer(c.request).status, c.status);
  }
}

TEST_F(MediaServerTest, CorsOnlyForTheAppOrigin) {
  const std::string path = "/" + secret() + clip_path();
  const auto from_app = server_.answer(request(path, {{"Origin", std::string(kAppOrigin)}}));
  EXPECT_EQ(header(from_app, "Access-Control-Allow-Origin"), std::string(kAppOrigin));
  const auto from_web = server_.answer(request(path, {{"Origin", "https://example.org"}}));
  // A foreign origin still gets the file with 200; what is withheld is the header without which a
  // browser keeps the answer from that page's scripts.
  EXPECT_EQ(from_web.status, 200);
  EXPECT_EQ(header(from_web, "Access-Control-Allow-Origin"), std::nullopt);

  const auto preflight = server_.answer(
      request(path, {{"Origin", std::string(kAppOrigin)}, {"Access-Control-Request-Method", "GET"}},
              "OPTIONS"));
  EXPECT_EQ(preflight.status, 204);
  // Range has to be named here for a page's script to be allowed to ask for parts of a clip.
  EXPECT_EQ(header(preflight, "Access-Control-Allow-Headers"), "Range");
  const auto foreign_preflight =
      server_.answer(request(path, {{"Origin", "https://example.org"}}, "OPTIONS"));
  EXPECT_EQ(header(foreign_preflight, "Access-Control-Allow-Methods"), std::nullopt);
}

TEST_F(MediaServerTest, HeadKeepsTheLengthWithoutTheBody) {
  const auto answer = server_.answer(request("/" + secret() + clip_path(), {}, "HEAD"));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(header(answer, "Content-Length"), "3145728");
  EXPECT_TRUE(answer.body.empty());
  // The file part is still filled in for HEAD, with the full length, so an empty body alone does
  // not mean that there is no file. Without a Range header the length is the whole clip, not the
  // two MiB cut.
  EXPECT_EQ(answer.file->length, 3145728u);
}

TEST_F(MediaServerTest, AnswersOverLoopbackAndForgetsClosedSessions) {
  auto get = http::Request::get(server_.base() + clip_path());
  // Both ends of a byte range are included, so 100 to 199 is 100 bytes.
  get.headers.push_back({"Range", "bytes=100-199"});
  const auto first = http::send(get);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 206);
  EXPECT_EQ(first->body, std::string(100, 'v'));
  EXPECT_EQ(first->header("Content-Range"), "bytes 100-199/3145728");

  core_.call("close_workspace", {{"sessionId", session_.id}});
  // The very same request is sent again: address, secret and range are unchanged, so the 404 comes
  // from closing the session.
  const auto after = http::send(get);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 404);
  EXPECT_EQ(after->body, "not found");
}

}  // namespace
}  // namespace kivo::platform
