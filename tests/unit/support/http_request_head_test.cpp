/*
 * Checks the HTTP request head reader in the order a connection would use it: `head_length` finds
 * where the head ends in a buffer, then `parse_request_head` accepts that head or gives a
 * `HeadError`. The large table runs both steps on each case. The other tests look at the parsed
 * fields, at buffers that are still incomplete, and at whether the connection stays open.
 */
#include "support/http_request_head.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kivo::http {
namespace {

// Kept small so that short inputs can cross each limit. The limits are inclusive: a declared body
// of 1000 passes and 1001 does not.
constexpr HeadLimits kLimits{.max_head_bytes = 256, .max_header_lines = 4, .max_body_bytes = 1000};

struct Case {
  std::string_view name;
  std::string head;
  std::optional<HeadError> error;  // none: parsed
};

// The caller's lines must bring their own line ends; the empty line that closes the head is added
// here. One of the four permitted header lines is already used by `Host`.
std::string get(std::string_view extra_lines) {
  return "GET /a?b=c HTTP/1.1\r\nHost: h\r\n" + std::string(extra_lines) + "\r\n";
}

TEST(HttpRequestHead, AcceptsAndRefuses) {
  // The NUL row gives its length of 10 because the literal would otherwise stop at the zero byte,
  // and writes `\000` in full so that the following 2 stays a character of its own. The long row
  // makes 282 bytes against a limit of 256, and the row with `A` to `D` makes five header lines
  // with `Host`. A chunked body is `unsupported` even beside a length.
  const Case cases[] = {
      {"plain", get(""), std::nullopt},
      {"lone LF line ends", "GET / HTTP/1.1\nHost: h\n\n", std::nullopt},
      {"mixed line ends", "GET / HTTP/1.1\r\nHost: h\n\r\n", std::nullopt},
      {"empty lines before the request line", "\r\n\nGET / HTTP/1.1\r\nHost: h\r\n\r\n",
       std::nullopt},
      {"HTTP/1.0 without Host", "GET / HTTP/1.0\r\n\r\n", std::nullopt},
      {"value with bytes above 0x7f", get("X-Name: caf\xc3\xa9\r\n"), std::nullopt},
      {"empty value", get("X-Empty:\r\n"), std::nullopt},

      {"lone CR inside a line", get("X-A: 1\r2\r\n"), HeadError::malformed},
      {"lone CR as line end", "GET / HTTP/1.1\rHost: h\r\n\r\n", HeadError::malformed},
      {"NUL in a value", get(std::string("X-A: 1\0002\r\n", 10)), HeadError::malformed},
      {"DEL in a value", get("X-A: \x7f\r\n"), HeadError::malformed},
      {"folded header line", get("X-A: 1\r\n 2\r\n"), HeadError::malformed},
      {"folded with a tab", get("X-A: 1\r\n\t2\r\n"), HeadError::malformed},
      {"space before the colon", get("X-A : 1\r\n"), HeadError::malformed},
      {"no colon", get("X-A 1\r\n"), HeadError::malformed},
      {"empty name", get(": 1\r\n"), HeadError::malformed},
      {"name with a slash", get("X/A: 1\r\n"), HeadError::malformed},

      {"three words only", "GET /\r\nHost: h\r\n\r\n", HeadError::malformed},
      {"two spaces", "GET  / HTTP/1.1\r\nHost: h\r\n\r\n", HeadError::malformed},
      {"space in the target", "GET /a b HTTP/1.1\r\nHost: h\r\n\r\n", HeadError::malformed},
      {"absolute target", "GET http://h/ HTTP/1.1\r\nHost: h\r\n\r\n", HeadError::malformed},
      {"asterisk target", "OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n", HeadError::malformed},
      {"byte above 0x7f in the target", "GET /\xc3\xa9 HTTP/1.1\r\nHost: h\r\n\r\n",
       HeadError::malformed},
      {"method with a comma", "GE,T / HTTP/1.1\r\nHost: h\r\n\r\n", HeadError::malformed},
      {"HTTP/2", "GET / HTTP/2.0\r\nHost: h\r\n\r\n", HeadError::malformed},
      {"lower-case version", "GET / http/1.1\r\nHost: h\r\n\r\n", HeadError::malformed},

      {"HTTP/1.1 without Host", "GET / HTTP/1.1\r\n\r\n", HeadError::malformed},
      {"two Host lines", get("host: other\r\n"), HeadError::malformed},
      {"two Range lines", get("Range: bytes=0-\r\nRange: bytes=5-\r\n"), HeadError::malformed},

      {"Content-Length", get("Content-Length: 1000\r\n"), std::nullopt},
      {"Content-Length over the limit", get("Content-Length: 1001\r\n"), HeadError::too_large},
      {"Content-Length beyond 64 bits", get("Content-Length: 99999999999999999999\r\n"),
       HeadError::too_large},
      {"Content-Length with a sign", get("Content-Length: +5\r\n"), HeadError::malformed},
      {"Content-Length as a list", get("Content-Length: 5, 5\r\n"), HeadError::malformed},
      {"Content-Length empty", get("Content-Length:\r\n"), HeadError::malformed},
      {"two Content-Length lines", get("Content-Length: 5\r\nContent-Length: 5\r\n"),
       HeadError::malformed},
      {"chunked", get("Transfer-Encoding: chunked\r\n"), HeadError::unsupported},
      {"chunked beside a length", get("Transfer-Encoding: chunked\r\nContent-Length: 5\r\n"),
       HeadError::unsupported},

      {"over the byte limit", get("X-Long: " + std::string(240, 'a') + "\r\n"),
       HeadError::too_large},
      {"over the line limit", get("A: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n"), HeadError::too_large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is one complete head with nothing after it, so the end must fall on the last byte,
    // for malformed heads too: finding the end does not judge the content.
    ASSERT_EQ(head_length(c.head), c.head.size());
    const auto parsed = parse_request_head(c.head, kLimits);
    if (c.error) {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error(), *c.error);
    } else {
      EXPECT_TRUE(parsed);
    }
  }
}

TEST(HttpRequestHead, KeepsWhatWasSent) {
  // Four header lines, exactly the number allowed. Spaces and tabs around a value are dropped,
  // while the tab inside `a\tb` is kept.
  const auto head = parse_request_head(
      "OPTIONS /x/y?z=1 HTTP/1.1\r\nHost:  127.0.0.1:9 \r\nrange:\tbytes=0-9\t\r\n"
      "Content-Length: 12\r\nX-Tab: a\tb\r\n\r\n",
      kLimits);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->method, "OPTIONS");
  EXPECT_EQ(head->target, "/x/y?z=1");
  EXPECT_EQ(head->version, "HTTP/1.1");
  EXPECT_EQ(head->header("HOST"), "127.0.0.1:9");
  EXPECT_EQ(head->header("Range"), "bytes=0-9");
  EXPECT_EQ(head->header("x-tab"), "a\tb");
  EXPECT_EQ(head->header("Accept"), std::nullopt);
  // `header` ignores case when looking up a name, but the list keeps the order and spelling that
  // were sent.
  EXPECT_EQ(head->headers[1].first, "range");
  EXPECT_EQ(head->content_length, 12u);
}

TEST(HttpRequestHead, FindsTheEndOfTheHead) {
  struct End {
    std::string_view name;
    std::string_view buffer;
    std::optional<std::size_t> length;
  };
  // The length counts everything up to and including the closing empty line: 16 bytes of request
  // line, 9 of `Host` and 2 more make 27, and `BODY` is left out. Leading empty lines count
  // towards the length but do not end the head, so `\r\n\r\n` alone is still incomplete, and with
  // a request after it the total is 4 + 18 = 22.
  constexpr End ends[] = {
      {"nothing yet", "", std::nullopt},
      {"request line only", "GET / HTTP/1.1\r\n", std::nullopt},
      {"half of the empty line", "GET / HTTP/1.1\r\nHost: h\r\n\r", std::nullopt},
      {"CRLF end, body after", "GET / HTTP/1.1\r\nHost: h\r\n\r\nBODY", 27},
      {"LF end", "GET / HTTP/1.1\nHost: h\n\nBODY", 24},
      {"empty lines before anything", "\r\n\r\n", std::nullopt},
      {"empty lines, then a request", "\r\n\r\nGET / HTTP/1.0\r\n\r\n", 22},
  };
  for (const auto& e : ends) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(head_length(e.buffer), e.length);
  }
}

TEST(HttpRequestHead, ConnectionOptions) {
  struct Alive {
    std::string_view name;
    std::string head;
    bool keeps_alive;
  };
  // The version sets the default and `Connection` overrides it: 1.1 stays open unless `close` is
  // named, 1.0 closes unless `keep-alive` is. Option names match in any letter case and may stand
  // in a comma-separated list.
  const Alive cases[] = {
      {"HTTP/1.1 by default", "GET / HTTP/1.1\r\nHost: h\r\n\r\n", true},
      {"HTTP/1.1 close", "GET / HTTP/1.1\r\nHost: h\r\nConnection: Close\r\n\r\n", false},
      {"close among options", "GET / HTTP/1.1\r\nHost: h\r\nConnection: TE, close\r\n\r\n", false},
      {"HTTP/1.0 by default", "GET / HTTP/1.0\r\n\r\n", false},
      {"HTTP/1.0 keep-alive", "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto head = parse_request_head(c.head, kLimits);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->keeps_alive(), c.keeps_alive);
  }
}

}  // namespace
}  // namespace kivo::http
