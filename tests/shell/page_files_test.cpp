/*
 * Checks how request paths are matched to a table of embedded files, and how the content security
 * policy is built and put into a page. The route tests go through PageFiles::find(), while the
 * policy tests call the free functions directly with small pages and compare the exact text, since
 * a browser ignores a hash or directive that is slightly off.
 */
#include "platform/page_files.hpp"

#include <gtest/gtest.h>

#include <array>

namespace kivo::platform {
namespace {

// One inline script and one loaded by address: the first needs a hash in the policy, the second is
// covered by 'self'.
constexpr std::string_view kIndex =
    "<!doctype html><html><head><title>x</title></head><body>"
    "<script>document.title='t'</script><script type=\"module\" src=\"/assets/app.js\"></script>"
    "</body></html>";

// The names have no leading slash, unlike the request paths looked up in them.
const std::array kFiles = {
    EmbeddedFile{"index.html", kIndex},
    EmbeddedFile{"login.html", "<html><head></head>login</html>"},
    EmbeddedFile{"projects/index.html", "<html><head></head>projects</html>"},
    EmbeddedFile{"404.html", "<html><head></head>missing</html>"},
    EmbeddedFile{"assets/app.js", "console.log(1)"},
    EmbeddedFile{"stage-spotlight/head.webp", "RIFF"},
};

TEST(PageFiles, RoutesFallBackToTheirPage) {
  const PageFiles pages(kFiles, "default-src 'self'");
  struct Case {
    const char* path;
    int status;
    const char* content_type;
    const char* contains;
  };
  // "/login" finds "login.html" and "/projects" finds "projects/index.html", with or without the
  // last slash, and a query is left out of the match. "/assets/../login.html" is a 404 although
  // login.html exists, because dot segments are not resolved to another file.
  const Case cases[] = {
      {"/", 200, "text/html; charset=utf-8", "document.title"},
      {"/index.html", 200, "text/html; charset=utf-8", "document.title"},
      {"/login", 200, "text/html; charset=utf-8", "login"},
      {"/login?next=%2Fprojects", 200, "text/html; charset=utf-8", "login"},
      {"/projects/", 200, "text/html; charset=utf-8", "projects"},
      {"/projects", 200, "text/html; charset=utf-8", "projects"},
      {"/assets/app.js", 200, "text/javascript; charset=utf-8", "console.log(1)"},
      {"/stage-spotlight/head.webp", 200, "image/webp", "RIFF"},
      {"/billing", 404, "text/html; charset=utf-8", "missing"},
      {"/assets/../login.html", 404, "text/html; charset=utf-8", "missing"},
      {"/assets/missing.js", 404, "text/html; charset=utf-8", "missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const PageAnswer answer = pages.find(c.path);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.content_type, c.content_type);
    EXPECT_NE(answer.body.find(c.contains), std::string_view::npos);
  }
}

// With no "404.html" in the table, the status stays 404 and a fixed text takes the place of the
// page.
TEST(PageFiles, WithoutNotFoundPageAnswersPlainText) {
  const std::array files = {EmbeddedFile{"index.html", "<html></html>"}};
  const PageFiles pages(files, "default-src 'self'");
  const PageAnswer answer = pages.find("/nowhere");
  EXPECT_EQ(answer.status, 404);
  EXPECT_EQ(answer.body, "not found");
}

TEST(PagePolicy, AdmitsOnlyTheInlineScriptsThePageCarries) {
  const std::string policy = page_policy("default-src 'self'", kIndex);
  // sha384 of "document.title='t'", as a browser computes it for the inline script.
  EXPECT_EQ(policy,
            "default-src 'self'; script-src 'self' "
            "'sha384-aLbBoKY6BOCusCIqf1HbMPiIcwMUhBeUpx/csMp0wzrcuIaBM9iYQ0tAEgcDGcq+'");
}

// A policy in a meta element does not govern what comes before it, so it must directly follow the
// opening head tag, also when that tag is in capitals or has attributes. Double quotes become
// &quot; because they would otherwise end the content attribute.
TEST(PagePolicy, SitsFirstInTheHead) {
  const std::string page = with_policy("<html><HEAD lang=x><title>t</title></HEAD></html>",
                                       "default-src 'self'; img-src \"x\"");
  EXPECT_EQ(page,
            "<html><HEAD lang=x><meta http-equiv=\"Content-Security-Policy\" "
            "content=\"default-src 'self'; img-src &quot;x&quot;\"><title>t</title></HEAD></html>");
}

TEST(PagePolicy, NamesTheCloudAndMediaOrigins) {
  const std::string policy =
      app_content_policy("https://api.mirevale.com/api/v1", "http://127.0.0.1:4100");
  // Only the origin of the API address is listed, without "/api/v1". A source with a path would
  // restrict requests to that path.
  EXPECT_TRUE(policy.ends_with(
      "connect-src 'self' kivo-asset: http://127.0.0.1:4100 https://api.mirevale.com"));
  // The closing semicolon is part of the searched text, so a further source at the end of the list
  // would fail the test.
  EXPECT_NE(policy.find("media-src 'self' kivo-asset: blob: http://127.0.0.1:4100 "
                        "https://api.mirevale.com;"),
            std::string::npos);
  // The port belongs to the origin, a query ends it just as a path does, and text without a scheme
  // gives an empty string.
  EXPECT_EQ(url_origin("http://127.0.0.1:8787/api/v1"), "http://127.0.0.1:8787");
  EXPECT_EQ(url_origin("https://host?x=1"), "https://host");
  EXPECT_EQ(url_origin("not a url"), "");
}

}  // namespace
}  // namespace kivo::platform
