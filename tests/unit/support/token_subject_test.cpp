/*
 * Checks which tokens yield a user id from the sub field of their middle piece. The cases vary the
 * number of pieces, the base64url text and the JSON inside it.
 */
#include "support/token_subject.hpp"

#include <gtest/gtest.h>

#include "support/base64.hpp"

namespace kivo {
namespace {

constexpr std::string_view kUser = "0f8fad5b-d9cb-469f-a165-70867728950e";

std::string token_with(std::string_view payload, std::string_view tail = ".sig") {
  return "eyJhbGciOiJub25lIn0." + base64::encode_url_nopad(payload) + std::string(tail);
}

// The same middle piece with a left-over bit set, which a strict decoder refuses.
std::string with_trailing_bit(std::string middle) {
  char& last = middle.back();
  // One byte left over after the groups of three becomes two characters, the last carrying two
  // data bits and four zero bits. It can only be A, Q, g or w, and the next letter sets the lowest
  // unused bit. Here Q becomes R.
  last = last == 'A' ? 'B' : last == 'Q' ? 'R' : last == 'g' ? 'h' : 'x';
  return middle;
}

TEST(TokenSubject, Cases) {
  struct Case {
    const char* name;
    std::string token;
    bool names_user;
  };
  const std::string payload = R"({"sub":"0f8fad5b-d9cb-469f-a165-70867728950e"})";
  const std::string middle = base64::encode_url_nopad(payload);
  // The payload has 46 bytes, 15 groups of three and one more, so its encoding takes exactly "=="
  // as padding. with_trailing_bit relies on the same remainder.
  ASSERT_EQ(payload.size() % 3, 1u) << "the padding case needs two padding characters";
  const Case cases[] = {
      {"three pieces", token_with(payload), true},
      {"two pieces", "h." + middle, true},
      {"no full stop", middle, false},
      {"padding", "h." + middle + "==.s", false},
      {"bad character", "h." + middle + "*" + ".s", false},
      {"non-zero trailing bits", "h." + with_trailing_bit(middle) + ".s", false},
      {"empty middle", "h..s", false},
      {"not json", token_with("sub"), false},
      {"numeric sub", token_with(R"({"sub":7})"), false},
      {"upper-case uuid", token_with(R"({"sub":"0F8FAD5B-D9CB-469F-A165-70867728950E"})"), true},
      {"braced uuid", token_with(R"({"sub":"{0f8fad5b-d9cb-469f-a165-70867728950e}"})"), true},
      {"not a uuid", token_with(R"({"sub":"alice"})"), false},
  };
  const Uuid user = *Uuid::parse(kUser);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto subject = token_subject(c.token);
    // A missing subject and one that names another user both count as false.
    EXPECT_EQ(subject.has_value() && *subject == user, c.names_user);
  }
}

}  // namespace
}  // namespace kivo
