/*
 * Signs small texts with a key from the fixture and checks that parsing, verification and the
 * reading of the trusted comment accept the intended forms and refuse near misses. Keys and
 * signatures go through their parsers first; the verifier then gets the parsed values and a
 * digest, not the file itself. The version and platform claim is tested apart from signatures, on
 * plain comment strings.
 */
#include <gtest/gtest.h>

#include "platform/updater/minisign.hpp"
#include "platform/updater/release_claim.hpp"
#include "shell/update_fixture.hpp"
#include "support/base64.hpp"

namespace kivo::platform::updater {
namespace {

// The second substr throws std::out_of_range for a text shorter than three bytes, so callers must
// pass at least that many.
minisign::Digest digest_of(std::string_view file) {
  minisign::Blake2b512 hash;
  // In pieces, as a download arrives.
  hash.update(file.substr(0, 3));
  hash.update(file.substr(3));
  return hash.finish();
}

TEST(UpdateSignature, VerifiesWhatTheKeySignedAndNothingElse) {
  const testing::SigningKey key;
  const auto public_key = minisign::parse_public_key(key.public_key());
  ASSERT_TRUE(public_key.has_value());
  EXPECT_EQ(key.public_key().size(), 152u);  // the length of the configured key
  const std::string file = "the archive's bytes";
  const auto signature = minisign::parse_signature(key.sign(file, "version:2.1.2"));
  ASSERT_TRUE(signature.has_value());
  EXPECT_TRUE(signature->prehashed);
  EXPECT_EQ(signature->trusted_comment, "version:2.1.2");
  EXPECT_EQ(minisign::verify(*public_key, *signature, digest_of(file)),
            minisign::Verdict::verified);
  EXPECT_EQ(minisign::verify(*public_key, *signature, digest_of("the archive's bytez")),
            minisign::Verdict::bad_signature);
  // Only the comment differs in this copy, so the signature over the file still matches and the
  // verdict has to name the comment instead.
  auto changed = *signature;
  changed.trusted_comment = "version:9.9.9";
  EXPECT_EQ(minisign::verify(*public_key, changed, digest_of(file)),
            minisign::Verdict::bad_trusted_comment);
}

TEST(UpdateSignature, ReadsOnlyTheMinisignForms) {
  const testing::SigningKey key;
  const std::string good = key.sign("x", "version:1.0.0");
  const auto lines_with_crlf = [&] {
    std::string text;
    for (const char c : good)
      text += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return text;
  }();
  EXPECT_TRUE(minisign::parse_signature(lines_with_crlf).has_value());
  // The last newline may be missing.
  EXPECT_TRUE(minisign::parse_signature(good.substr(0, good.size() - 1)).has_value());
  for (const std::string& bad : {
           std::string(""),
           good.substr(good.find('\n') + 1),  // no untrusted comment
           good + "extra line\n",             // a fifth line
           std::string(good).replace(good.find("trusted comment: "), 8, "comment"),
           std::string(good).replace(good.find('\n') + 1, 4, "!!!!"),  // not Base64
       }) {
    EXPECT_FALSE(minisign::parse_signature(bad).has_value()) << bad;
  }
  // The configured key is Base64 of a two-line file whose second line is Base64 again. That line
  // must decode to 42 bytes: "Ed", 8 bytes of id and 32 of key. The last two cases break this with
  // only 10 bytes and with other leading letters.
  const std::string public_file = base64::decode(key.public_key()).value();
  for (const std::string& bad : {
           std::string("not base64"),
           base64::encode(public_file.substr(public_file.find('\n') + 1)),  // key line only
           base64::encode("untrusted comment: k\n" + base64::encode("Ed" + std::string(8, 'i'))),
           base64::encode("untrusted comment: k\n" +
                          base64::encode("XX" + std::string(8, 'i') + std::string(32, 'k'))),
       }) {
    EXPECT_FALSE(minisign::parse_public_key(bad).has_value()) << bad;
  }
}

TEST(UpdateSignature, TheTrustedCommentNamesVersionAndPlatformOnce) {
  struct Case {
    const char* comment;
    std::optional<ReleaseClaim> expected;
  };
  // Fields are split by tabs and may come in either order, but version and platform must both be
  // there, and a second version refuses the whole comment.
  const Case cases[] = {
      {"timestamp:1\tfile:k.tar.gz\tversion:2.1.2\tplatform:linux-x86_64\thashed",
       ReleaseClaim{"2.1.2", "linux-x86_64"}},
      {"platform:linux-x86_64\tversion:2.1.2", ReleaseClaim{"2.1.2", "linux-x86_64"}},
      {"timestamp:1\tfile:k.tar.gz\thashed", std::nullopt},
      {"version:2.1.2", std::nullopt},
      {"version:2.1.2\tplatform:linux-x86_64\tversion:9.0.0", std::nullopt},
      {"version: 2.1.2 platform:linux-x86_64", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comment);
    const auto claim = parse_release_claim(c.comment);
    // Stopping here on a mismatch keeps the reads of c.expected below from touching an empty
    // optional.
    ASSERT_EQ(claim.has_value(), c.expected.has_value());
    if (claim) {
      EXPECT_EQ(claim->version, c.expected->version);
      EXPECT_EQ(claim->platform, c.expected->platform);
    }
  }
}

}  // namespace
}  // namespace kivo::platform::updater
