/*
 * Drives send() against an in-process SimServer. A test queues a scripted reply under a method and
 * path, sends a Request built from the server's api_base(), then checks the result and often the
 * requests the server recorded. A result holds a response once a whole reply has arrived, whatever
 * its status; otherwise it holds an error whose kind says how far the exchange got. The reply has
 * to be queued before send(), because the call blocks until the exchange ends.
 */
#include "support/http_client.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "mirevale-sim/sim_server.hpp"

namespace kivo::http {
namespace {

using namespace std::chrono_literals;
using sim::ScriptedReply;
using sim::SimServer;

// The reply travels whole; the tests add headers or a delay to the returned value before queueing
// it.
ScriptedReply scripted(int status, std::string body = "{}") {
  ScriptedReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

// Leaves the status at the default of ScriptedReply, which the "body cut short" case expects to be
// 200; a test that needs another status sets it afterwards.
ScriptedReply scripted_mode(ScriptedReply::Mode mode, std::string body = "") {
  ScriptedReply reply;
  reply.mode = mode;
  reply.body = std::move(body);
  return reply;
}

// The parts of a multipart/form-data body: the header block and the data of each.
std::vector<std::pair<std::string, std::string>> split_multipart(std::string_view content_type,
                                                                 std::string_view body) {
  // Without a boundary there is nothing to split on, so the result is empty and a caller's check
  // of the part count fails.
  const auto marker = content_type.find("boundary=");
  if (marker == std::string_view::npos) {
    return {};
  }
  // The 9 is the length of "boundary=". Everything after it is taken as the boundary, so it must
  // be the last parameter and unquoted.
  const std::string delimiter = "--" + std::string{content_type.substr(marker + 9)};
  std::vector<std::pair<std::string, std::string>> parts;
  auto position = body.find(delimiter);
  // Each turn starts with position on a delimiter. With boundary B and body
  // "--B\r\nH\r\n\r\nD\r\n--B--", start is 3 and next is 11, so part is the 6 characters from 5,
  // "H\r\n\r\nD". That splits into H and D, and position moves to 13, where the closing mark ends
  // the loop.
  while (position != std::string_view::npos) {
    const auto start = position + delimiter.size();
    // Two dashes right after a delimiter mark the end of the whole body, not another part.
    if (body.substr(start, 2) == "--") {
      break;
    }
    // The line break before a delimiter belongs to the delimiter. Searching for both together
    // keeps it out of the part's data, so binary data can be compared exactly.
    const auto next = body.find("\r\n" + delimiter, start);
    const auto part = body.substr(start + 2, next - start - 2);
    const auto head_end = part.find("\r\n\r\n");
    parts.emplace_back(std::string{part.substr(0, head_end)},
                       std::string{part.substr(head_end + 4)});
    // Skips that line break so position is on the dashes again; npos is passed through unchanged
    // because adding 2 would wrap around and keep the loop going.
    position = next == std::string_view::npos ? next : next + 2;
  }
  return parts;
}

TEST(HttpClient, JsonBodyBearerAndHeadersTravel) {
  SimServer cloud;
  auto reply = scripted(201, R"({"ok":true})");
  reply.headers = {{"X-Video-Task-Id", "task-1"}};
  cloud.queue("POST", "/echo", reply);

  auto request =
      Request::post_json(cloud.api_base() + "/echo?mode=fast", {{"b", 2}, {"a", "中文"}});
  request.bearer = "token-value";
  request.headers.push_back({"X-Trace", "7"});
  const auto response = send(request);

  ASSERT_TRUE(response.has_value()) << response.error().detail;
  EXPECT_EQ(response->status, 201);
  EXPECT_EQ(response->body, R"({"ok":true})");
  // The reply spelled this name X-Video-Task-Id, so the lookup has to ignore case.
  EXPECT_EQ(response->header("x-video-task-id"), "task-1");
  EXPECT_EQ(response->header("Content-Type"), "application/json");
  EXPECT_FALSE(response->header("X-Missing").has_value());

  // The query is recorded apart from the path, so a request for /echo?mode=fast is found under
  // /echo.
  const auto seen = cloud.requests("POST", "/echo");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].query, "mode=fast");
  EXPECT_EQ(seen[0].body, R"({"a":"中文","b":2})");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer token-value");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("X-Trace"), "7");
}

TEST(HttpClient, MultipartPartsArriveIntact) {
  SimServer cloud;
  cloud.queue("POST", "/upload", scripted(200));
  // The explicit length of 15 keeps the bytes after the NUL, where a plain literal would stop. The
  // data also holds line breaks, a byte that is not UTF-8 and two dashes, so a sender that treats
  // it as text or confuses it with a delimiter would fail.
  const std::string binary{"\x89PNG\r\n\x1a\n\0\xff--end", 15};

  Request request;
  request.method = "POST";
  request.url = cloud.api_base() + "/upload";
  request.multipart = {
      {"prompt", "一只猫", std::nullopt, std::nullopt},
      {"image", binary, "cat.png", "image/png"},
  };
  ASSERT_TRUE(send(request).has_value());

  const auto seen = cloud.requests("POST", "/upload");
  ASSERT_EQ(seen.size(), 1u);
  const auto content_type = seen[0].header("Content-Type").value_or("");
  EXPECT_TRUE(content_type.starts_with("multipart/form-data; boundary="));
  const auto parts = split_multipart(content_type, seen[0].body);
  ASSERT_EQ(parts.size(), 2u);
  // Only the start of the disposition is checked here; the image part below must also carry its
  // file name and its own content type.
  EXPECT_NE(parts[0].first.find(R"(name="prompt")"), std::string::npos);
  EXPECT_EQ(parts[0].second, "一只猫");
  EXPECT_NE(parts[1].first.find(R"(name="image"; filename="cat.png")"), std::string::npos);
  EXPECT_NE(parts[1].first.find("Content-Type: image/png"), std::string::npos);
  EXPECT_EQ(parts[1].second, binary);
}

TEST(HttpClient, MethodsAndRawBodiesArriveAsSent) {
  struct Case {
    const char* method;
    const char* body;
  };
  // The empty bodies count too: a POST without data must still arrive as a POST, with an empty
  // body.
  constexpr Case kCases[] = {
      {"GET", ""}, {"PUT", "raw bytes"}, {"PATCH", R"({"x":1})"}, {"DELETE", ""}, {"POST", ""}};
  SimServer cloud;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.method);
    cloud.clear_requests();
    cloud.queue(c.method, "/thing", scripted(200));
    Request request;
    request.method = c.method;
    request.url = cloud.api_base() + "/thing";
    request.body = c.body;
    ASSERT_TRUE(send(request).has_value());
    const auto seen = cloud.requests(c.method, "/thing");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body, c.body);
  }
}

TEST(HttpClient, ErrorStatusesAreResponses) {
  constexpr int kStatuses[] = {204, 401, 404, 429, 500, 503};
  SimServer cloud;
  for (const int status : kStatuses) {
    SCOPED_TRACE(status);
    // HTTP allows no body with a 204, so that case expects an empty one.
    const std::string body = status == 204 ? "" : R"({"code":"x","message":"失败"})";
    cloud.queue("GET", "/status", scripted(status, body));
    const auto response = send(Request::get(cloud.api_base() + "/status"));
    ASSERT_TRUE(response.has_value()) << response.error().detail;
    EXPECT_EQ(response->status, status);
    EXPECT_EQ(response->body, body);
    // Of the listed statuses only 204 is a success. The others still come back as responses, so
    // callers must look at ok() and not just at whether there is a value.
    EXPECT_EQ(response->ok(), status == 204);
    // These two helpers take the whole result, so they can be asked about a failure as well as a
    // response.
    EXPECT_EQ(received_status(response), status);
    EXPECT_EQ(received_body(response), body);
  }
}

TEST(HttpClient, TotalTimeoutBeforeStatusIsNoResponse) {
  SimServer cloud;
  auto slow = scripted(200);
  // Four times the request's limit of 50ms, so the time runs out while no status has arrived yet.
  slow.delay = 200ms;
  cloud.queue("GET", "/slow", slow);
  auto request = Request::get(cloud.api_base() + "/slow");
  request.timeout = 50ms;

  const auto result = send(request);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, FailureKind::no_response);
  EXPECT_TRUE(result.error().timed_out);
  EXPECT_FALSE(result.error().status.has_value());
}

// A NUL would cut the text on its way into libcurl and a line break would add a header line.
TEST(HttpClient, ControlCharactersInTheAddressOrAHeaderSendNothing) {
  SimServer cloud;
  const std::string path = cloud.api_base() + "/x";
  struct Case {
    const char* name;
    std::function<void(Request&)> change;
  };
  const Case cases[] = {
      {"NUL in the token", [](Request& r) { r.bearer = std::string("abc\0.png", 8); }},
      {"line break in the token", [](Request& r) { r.bearer = "abc\r\nX-Extra: 1"; }},
      {"line break in a header value",
       [](Request& r) {
         r.headers.push_back({"X-A", "a\nb"});
       }},
      {"tab in a header name",
       [](Request& r) {
         r.headers.push_back({"X\tA", "a"});
       }},
      {"DEL in a header value",
       [](Request& r) {
         r.headers.push_back({"X-A", "a\x7f"});
       }},
      {"C1 control in a header value",
       [](Request& r) {
         // These two bytes are the UTF-8 form of U+0085, a control character outside ASCII.
         r.headers.push_back({"X-A", "a\xc2\x85"});
       }},
      {"NUL in the address", [&](Request& r) { r.url = path + std::string("\0/y", 3); }},
      {"line break in the address", [&](Request& r) { r.url = path + "\n"; }},
      {"line break in a part's file name",
       [](Request& r) {
         // A part's file name is written into that part's header block, so a line break there
         // matters as much as in a request header.
         r.multipart.push_back({"f", "x", "a\r\nb.png", "image/png"});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = Request::get(path);
    c.change(request);
    const auto result = send(request);
    ASSERT_FALSE(result.has_value());
    // The kind not_built sets these apart from network failures: the request is turned down before
    // a connection is used.
    EXPECT_EQ(result.error().kind, FailureKind::not_built);
  }
  EXPECT_TRUE(cloud.requests().empty());
  // The counterpart that must pass. The UTF-8 bytes of 文 include 0x96 and 0x87, which a
  // byte-by-byte test for C1 controls would reject, so the check has to work on whole characters.
  auto plain = Request::get(path);
  plain.bearer = "abc.def";
  plain.headers.push_back({"X-A", "中文 ok"});
  EXPECT_TRUE(send(plain).has_value());
}

TEST(HttpClient, TransportFailuresAreTold) {
  struct Case {
    const char* name;
    ScriptedReply reply;
    FailureKind kind;
    std::optional<long> status;
  };
  // Sets a status on a cut reply, to show that a broken error body is reported as body_failed with
  // its 500 and not as an ordinary error response.
  auto cut_error = scripted_mode(ScriptedReply::Mode::drop_mid_body, std::string(4000, 'x'));
  cut_error.status = 500;
  const Case cases[] = {
      {"closed before any status", scripted_mode(ScriptedReply::Mode::close_without_reply),
       FailureKind::no_response, std::nullopt},
      {"body cut short", scripted_mode(ScriptedReply::Mode::drop_mid_body, R"({"id":"abcdef"})"),
       FailureKind::body_failed, 200},
      {"error body cut short", cut_error, FailureKind::body_failed, 500},
  };
  SimServer cloud;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud.queue("GET", "/broken", c.reply);
    const auto result = send(Request::get(cloud.api_base() + "/broken"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, c.kind);
    // The status survives a failed body because it arrived first; it is absent only when the
    // connection closed before any status.
    EXPECT_EQ(result.error().status, c.status);
    EXPECT_FALSE(result.error().timed_out);
    // What the providers read of it: the status when one came, never half a body.
    EXPECT_EQ(received_status(result), c.status);
    EXPECT_EQ(received_body(result), "");
  }
}

TEST(HttpClient, BodySinkTakesTheBodyAndCanEndIt) {
  SimServer cloud;
  // The sink appends what it is given, so the comparison holds however many pieces the 300 KiB
  // arrive in.
  const std::string body(300 * 1024, 'b');
  cloud.queue("GET", "/big", scripted(200, body));
  std::string taken;
  auto request = Request::get(cloud.api_base() + "/big");
  request.body_sink = [&taken](std::string_view piece) {
    taken += piece;
    return true;
  };
  const auto whole = send(request);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(taken, body);
  // With a sink set, the body goes there alone and the response keeps no copy.
  EXPECT_TRUE(whole->body.empty());

  cloud.queue("GET", "/big", scripted(200, body));
  // Returning false ends the transfer. The caller gets body_failed, the same kind as for a cut
  // connection, with the status that had already come.
  request.body_sink = [](std::string_view) { return false; };
  const auto ended = send(request);
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error().kind, FailureKind::body_failed);
  EXPECT_EQ(ended.error().status, 200);
}

TEST(HttpClient, RefusedConnectionIsNoResponse) {
  // The address outlives the server: the inner block ends its life, so nothing listens on that
  // port when the request is sent.
  std::string base;
  {
    SimServer gone;
    base = gone.api_base();
  }
  const auto result = send(Request::get(base + "/health"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, FailureKind::no_response);
  EXPECT_FALSE(result.error().timed_out);
}

TEST(HttpClient, CancelFlagAbortsARunningExchange) {
  SimServer cloud;
  auto stalled = scripted(200);
  stalled.delay = 60s;  // never waited out: the server stops its delays when the test ends
  cloud.queue("GET", "/stalled", stalled);
  // The request holds only a pointer to this flag, so it must live until send() returns.
  std::atomic<bool> cancel{false};
  auto request = Request::get(cloud.api_base() + "/stalled");
  request.cancel = &cancel;

  // Waits until the server has recorded the request, so the flag is raised during the exchange and
  // not before it. Being declared after the flag and the server, the thread is joined before
  // either is destroyed, even when an assertion returns early.
  std::jthread canceller([&] {
    while (cloud.requests("GET", "/stalled").empty()) {
      std::this_thread::yield();
    }
    cancel = true;
  });
  const auto result = send(request);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, FailureKind::cancelled);
}

TEST(HttpClient, CancelledBeforeStartSendsNothing) {
  SimServer cloud;
  // A const flag is enough because send() only reads it.
  const std::atomic<bool> cancel{true};
  auto request = Request::get(cloud.api_base() + "/health");
  request.cancel = &cancel;
  const auto result = send(request);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, FailureKind::cancelled);
  // Checks that the flag is read before anything is sent, not just while waiting for the reply.
  EXPECT_TRUE(cloud.requests().empty());
}

}  // namespace
}  // namespace kivo::http
