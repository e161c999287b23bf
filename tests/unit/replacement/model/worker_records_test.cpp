/*
 * Checks the two JSON readers around the worker: read_manifest, which yields a runtime's revision
 * if the manifest fits this platform, and progress_from_line, which picks progress records out of
 * the worker's output lines. Both answer unsuitable text with an empty result, tolerate unknown
 * keys and refuse repeated ones. The progress writer is checked as well.
 */
#include <gtest/gtest.h>

#include <string>

#include "services/replacement/model/runtime.hpp"
#include "services/replacement/model/worker.hpp"

namespace kivo::replacement {
namespace {

const std::string kRevision(64, 'a');

// The text in `more` goes in just before the closing brace, so it has to start with its own comma.
// Nothing is escaped.
std::string manifest(std::string_view revision, std::string_view target,
                     std::string_view more = "") {
  return "{\"revision\":\"" + std::string(revision) + "\",\"target\":\"" + std::string(target) +
         "\"" + std::string(more) + "}";
}

TEST(RuntimeManifest, RevisionAndTarget) {
  const std::string upper = "ABCDEF" + std::string(58, '0');
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> revision;
  };
  // A revision is exactly 64 hexadecimal digits in either case and is returned as written, not
  // lowered. The repeated key is refused even though its first value is the right target.
  const Case cases[] = {
      {"this platform", manifest(kRevision, kRuntimeTarget), kRevision},
      {"upper case kept", manifest(upper, kRuntimeTarget), upper},
      {"other keys ignored", manifest(kRevision, kRuntimeTarget, ",\"built\":1"), kRevision},
      {"63 digits", manifest(std::string(63, 'a'), kRuntimeTarget), std::nullopt},
      {"65 digits", manifest(std::string(65, 'a'), kRuntimeTarget), std::nullopt},
      {"a g", manifest("g" + std::string(63, 'a'), kRuntimeTarget), std::nullopt},
      {"the macOS target", manifest(kRevision, "aarch64-apple-darwin"), std::nullopt},
      {"missing target", "{\"revision\":\"" + kRevision + "\"}", std::nullopt},
      {"repeated key", manifest(kRevision, kRuntimeTarget, ",\"target\":\"x\""), std::nullopt},
      {"not JSON", "revision", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = read_manifest(c.text);
    // Reduces the result to its revision, so a refused manifest compares equal to nullopt.
    EXPECT_EQ(read ? std::optional(read->revision) : std::nullopt, c.revision);
  }
}

TEST(WorkerProgress, Lines) {
  struct Case {
    const char* line;
    std::optional<Progress> progress;
  };
  // Key order and surrounding blanks do not matter, but text after the object does. Counts must be
  // non-negative integers that fit 32 bits: 3.0 is refused for its form, and 4294967296 is one
  // past the largest value.
  const Case cases[] = {
      {R"({"stage":"depth","frames":3,"total":10})", Progress{"depth", 3, 10}},
      {R"(  {"total":10,"frames":3,"stage":"x","more":[1]}  )", Progress{"x", 3, 10}},
      {R"({"stage":"depth","frames":-1,"total":10})", std::nullopt},
      {R"({"stage":"depth","frames":3.0,"total":10})", std::nullopt},
      {R"({"stage":"depth","frames":4294967296,"total":10})", std::nullopt},
      {R"({"stage":"depth","frames":3})", std::nullopt},
      {R"({"stage":1,"frames":3,"total":10})", std::nullopt},
      {R"({"stage":"a","stage":"b","frames":3,"total":10})", std::nullopt},
      {R"({"stage":"depth","frames":3,"total":10} x)", std::nullopt},
      {R"({"error":"失败"})", std::nullopt},
      {"plain text", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(progress_from_line(c.line), c.progress);
  }
  // The writer keeps the order stage, frames, total; it does not sort keys.
  EXPECT_EQ(dump_json(Progress{"depth", 12, 240}.to_json()),
            R"({"stage":"depth","frames":12,"total":240})");
}

}  // namespace
}  // namespace kivo::replacement
