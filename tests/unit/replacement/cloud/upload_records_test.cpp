/*
 * Checks how the stored record of a person's uploads is read and written, and which replies of an
 * image host are accepted. The first test feeds JSON texts to read_person_upload and compares the
 * output of person_upload_text. The other two go from the inside out: checked_upload_address
 * judges one address against the configured host, then uploaded_address judges a whole HTTP reply
 * that carries such an address. Each table row is named through SCOPED_TRACE, so a failure tells
 * which input caused it.
 */
#include <gtest/gtest.h>

#include "services/replacement/cloud/uploads.hpp"

namespace kivo::replacement {
namespace {

constexpr const char* kRequest = "0b7e4c1a-2f4d-4e5a-9c1b-3d2e1f0a9b8c";

TEST(PersonUploadRecord, Forms) {
  const Uuid id = *Uuid::parse(kRequest);
  struct Case {
    std::string_view name, text;
    // nullopt means the text must be refused, while an empty list means a readable record without
    // addresses, as in the "white space after" row.
    std::optional<std::vector<std::string>> urls;
  };
  // A urls value that is not a list of strings does not refuse the record by itself: [1] falls
  // back to url, and "a" fails only because no url stands beside it. A repeated key refuses the
  // whole record.
  const Case cases[] = {
      {"several", R"({"request_id":"0b7e4c1a-2f4d-4e5a-9c1b-3d2e1f0a9b8c","urls":["a","b"]})",
       std::vector<std::string>{"a", "b"}},
      {"the older single address", R"({"request_id":"0B7E4C1A2F4D4E5A9C1B3D2E1F0A9B8C","url":"a"})",
       std::vector<std::string>{"a"}},
      {"urls unusable, url taken",
       R"({"request_id":"0b7e4c1a-2f4d-4e5a-9c1b-3d2e1f0a9b8c","urls":[1],"url":"a","x":0})",
       std::vector<std::string>{"a"}},
      {"white space after",
       "{\"request_id\":\"0b7e4c1a-2f4d-4e5a-9c1b-3d2e1f0a9b8c\",\"urls\":[]}\n",
       std::vector<std::string>{}},
      {"neither form", R"({"request_id":"0b7e4c1a-2f4d-4e5a-9c1b-3d2e1f0a9b8c","urls":"a"})",
       std::nullopt},
      {"no request id", R"({"urls":["a"]})", std::nullopt},
      {"request id not a UUID", R"({"request_id":"r1","urls":["a"]})", std::nullopt},
      {"a repeated key",
       R"({"request_id":"0b7e4c1a-2f4d-4e5a-9c1b-3d2e1f0a9b8c","urls":["a"],"urls":["b"]})",
       std::nullopt},
      {"something after", R"({"request_id":"0b7e4c1a-2f4d-4e5a-9c1b-3d2e1f0a9b8c","url":"a"} x)",
       std::nullopt},
      {"not an object", R"(["a"])", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto record = read_person_upload(c.text);
    // The assertion has to come before the comparison, because it ends the test on a mismatch and
    // so keeps *c.urls from being read when it is empty.
    ASSERT_EQ(record.has_value(), c.urls.has_value());
    if (record) {
      EXPECT_EQ(record->request_id, id);
      EXPECT_EQ(record->urls, *c.urls);
    }
  }
  // A single address is still written as a urls list; url is a form that is only read here.
  EXPECT_EQ(
      person_upload_text({id, {"https://h/tmp/uploads/a.jpeg"}}),
      R"({"request_id":"0b7e4c1a-2f4d-4e5a-9c1b-3d2e1f0a9b8c","urls":["https://h/tmp/uploads/a.jpeg"]})");
}

TEST(ImageHostReply, AddressChecks) {
  const urls::WebUrl host = *urls::parse_web_url("https://img.test");
  struct Case {
    std::string_view name, address;
    std::optional<std::string> kept;
  };
  // A kept address is returned in serialised form, with lower-case scheme and host and without the
  // default port 443. Both climbing rows resolve to /tmp/a.jpeg, outside /tmp/uploads/, so a plain
  // prefix comparison of the raw text would wrongly keep them.
  const Case cases[] = {
      {"on the host", "https://img.test/tmp/uploads/a.jpeg", "https://img.test/tmp/uploads/a.jpeg"},
      {"serialised", "HTTPS://IMG.test:443/tmp/uploads/a.jpeg",
       "https://img.test/tmp/uploads/a.jpeg"},
      {"another host", "https://cdn.test/tmp/uploads/a.jpeg", std::nullopt},
      {"another scheme", "http://img.test/tmp/uploads/a.jpeg", std::nullopt},
      {"another port", "https://img.test:8443/tmp/uploads/a.jpeg", std::nullopt},
      {"outside the uploads", "https://img.test/uploads/a.jpeg", std::nullopt},
      {"the prefix without its slash", "https://img.test/tmp/uploadsx/a.jpeg", std::nullopt},
      {"climbing out", "https://img.test/tmp/uploads/../a.jpeg", std::nullopt},
      {"climbing out encoded", "https://img.test/tmp/uploads/%2e%2e/a.jpeg", std::nullopt},
      {"not absolute", "/tmp/uploads/a.jpeg", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(checked_upload_address(c.address, host), c.kept);
  }
}

TEST(ImageHostReply, ReplyForm) {
  const urls::WebUrl host = *urls::parse_web_url("https://img.test");
  const std::string good =
      R"({"code":200,"msg":"ok","data":{"url":"https://img.test/tmp/uploads/a.jpeg","w":1}})";
  struct Case {
    std::string_view name;
    long status;
    std::string body;
    bool accepted;
  };
  // The HTTP status and the code in the body are judged separately: 302 passes with code 200,
  // while 400 fails with the same body. 65736 is 65536 + 200, so a code cut down to 16 bits would
  // pass as 200.
  const Case cases[] = {
      {"good", 200, good, true},
      {"a redirect's status with a good body", 302, good, true},
      {"status 400", 400, good, false},
      {"code 201", 200, R"({"code":201,"data":{"url":"https://img.test/tmp/uploads/a.jpeg"}})",
       false},
      {"code beyond 16 bits", 200,
       R"({"code":65736,"data":{"url":"https://img.test/tmp/uploads/a.jpeg"}})", false},
      {"code as text", 200,
       R"({"code":"200","data":{"url":"https://img.test/tmp/uploads/a.jpeg"}})", false},
      {"no code", 200, R"({"data":{"url":"https://img.test/tmp/uploads/a.jpeg"}})", false},
      {"data null", 200, R"({"code":200,"data":null})", false},
      {"no data", 200, R"({"code":200})", false},
      {"data without url", 200, R"({"code":200,"data":{}})", false},
      {"a repeated key", 200,
       R"({"code":200,"code":200,"data":{"url":"https://img.test/tmp/uploads/a.jpeg"}})", false},
      {"not JSON", 200, "<html></html>", false},
      {"another host", 200, R"({"code":200,"data":{"url":"https://x.test/tmp/uploads/a.jpeg"}})",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http::Response reply;
    reply.status = c.status;
    reply.body = c.body;
    EXPECT_EQ(uploaded_address(reply, host).has_value(), c.accepted);
  }
}

}  // namespace
}  // namespace kivo::replacement
