/*
 * Covers the two kinds of address the program reads: file URLs, which become local paths, and web
 * URLs, which are normalised and compared by origin. Both parsers return an empty optional for
 * input they refuse. The last test checks the image host's origin, built in or overridden through
 * the shared settings.
 */
#include "support/web_url.hpp"

#include <gtest/gtest.h>

#include "support/image_host.hpp"
#include "support/settings.hpp"

namespace kivo::urls {
namespace {

TEST(LocalFilePath, UrlForms) {
  struct Case {
    std::string_view name, entry;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"no host", "file:///home/u/a.png", "/home/u/a.png"},
      {"localhost", "file://localhost/home/u/a.png", "/home/u/a.png"},
      {"scheme and host in any case", "FILE://LocalHost/a.png", "/a.png"},
      {"no authority", "file:/home/u/a.png", "/home/u/a.png"},
      {"percent-encoded", "file:///home/u/%E6%88%91%20b.jpg", "/home/u/我 b.jpg"},
      {"a lone percent stays", "file:///a%zz.png", "/a%zz.png"},
      {"query and fragment are not the path", "file:///a.png?x=1#y", "/a.png"},
      {"another host", "file://server/share/a.png", std::nullopt},
      {"an address as host", "file://127.0.0.1/a.png", std::nullopt},
      {"a NUL once decoded", "file:///a%00.png", std::nullopt},
      {"no path", "file://localhost", std::nullopt},
      {"relative", "file:a.png", std::nullopt},
      {"web address", "https://example.com/a.png", std::nullopt},
      {"other scheme", "smb://server/a.png", std::nullopt},
      {"no scheme", "/home/u/a.png", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = local_file_path(c.entry);
    EXPECT_EQ(path ? std::optional(path->string()) : std::nullopt, c.path);
  }
}

TEST(WebUrl, ParsesAndSerialises) {
  struct Case {
    std::string_view name, text;
    std::optional<std::string> serialized;
    std::string origin = {};
  };
  // Plain dot segments are resolved, so /tmp/uploads/../../etc/x becomes /etc/x, and a check on
  // the path has to use the serialised form. Percent-encoded ones are refused instead. The origin
  // drops a default port but keeps any other.
  const Case cases[] = {
      {"plain", "http://127.0.0.1:8826/tmp/uploads/a.jpeg",
       "http://127.0.0.1:8826/tmp/uploads/a.jpeg", "http://127.0.0.1:8826"},
      {"case and the default port", "HTTPS://Img.Example:443/tmp/uploads/a.jpeg",
       "https://img.example/tmp/uploads/a.jpeg", "https://img.example"},
      {"dot segments resolved", "https://h/tmp/uploads/../../etc/x", "https://h/etc/x",
       "https://h"},
      {"query and fragment kept", "https://h/tmp/uploads/a?v=1#f", "https://h/tmp/uploads/a?v=1#f",
       "https://h"},
      {"no path", "https://h", "https://h/", "https://h"},
      {"encoded dot segment", "https://h/tmp/uploads/%2E%2e/x", std::nullopt},
      {"other scheme", "ftp://h/tmp/uploads/a", std::nullopt},
      {"relative", "/tmp/uploads/a", std::nullopt},
      {"white space", "https://h/a b", std::nullopt},
      {"bad port", "https://h:99999/a", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto url = parse_web_url(c.text);
    // Must stop on a mismatch, because both optionals are dereferenced below once the URL has
    // parsed.
    ASSERT_EQ(url.has_value(), c.serialized.has_value());
    if (url) {
      EXPECT_EQ(url->serialized, *c.serialized);
      EXPECT_EQ(url->origin(), c.origin);
    }
  }
  // Port 443 is the default for https, so writing it out leaves the origin unchanged. Another
  // scheme or port makes a different origin.
  EXPECT_TRUE(parse_web_url("https://h/x")->same_origin(*parse_web_url("HTTPS://H:443/y")));
  EXPECT_FALSE(parse_web_url("https://h/x")->same_origin(*parse_web_url("http://h/x")));
  EXPECT_FALSE(parse_web_url("https://h/x")->same_origin(*parse_web_url("https://h:8443/x")));
}

TEST(ImageHost, FixedOriginUnlessOverridden) {
  const auto fixed = parse_web_url(config::kDefaultImageHostOrigin);
  ASSERT_TRUE(fixed);
  EXPECT_EQ(fixed->scheme, "https");
  // The constant must already be in normalised form, with a lower-case host, no default port and
  // no final slash, or this comparison fails.
  EXPECT_EQ(fixed->origin(), config::kDefaultImageHostOrigin);
  settings().cloud.image_host_override = "http://127.0.0.1:4567";
  EXPECT_EQ(config::image_host_origin(), "http://127.0.0.1:4567");
  // The settings are shared within the process, so an override left here would reach later tests.
  settings().cloud.image_host_override.reset();
}

}  // namespace
}  // namespace kivo::urls
