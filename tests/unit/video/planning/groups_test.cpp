/*
 * Checks how storyboard shots are divided into video segments and how a stored or requested
 * segment is matched to that division. Planning collects the shots of each act, orders them, cuts
 * them into groups of at most five, and gives each group an index, a prompt and a hash. A segment
 * is then identified by its index together with its exact list of shot ids. Most planning rules
 * are written as table cases that compare the ids and the first prompt line.
 */
#include "services/video/planning/groups.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/expect_app_error.hpp"
#include "testkit/video_shots.hpp"

namespace kivo::video {
namespace {

using testkit::video_shot;

// The part of a shot that decides its grouping. Without an act the shot belongs to the run that
// follows all acts.
struct ShotInput {
  std::string id;
  int idx;
  std::optional<std::int64_t> act;
  std::optional<std::string> title;
};

struct GroupExpected {
  std::vector<std::string> shot_ids;
  // The prompt's first line: the act heading, or the first shot's line outside acts.
  std::string first_line;
};

struct PlanCase {
  std::string name;
  std::vector<ShotInput> shots;
  std::vector<GroupExpected> groups;
};

// Makes shots s0, s1 and so on, with idx equal to the list position and one act and title for all
// of them.
std::vector<ShotInput> numbered(int count, std::optional<std::int64_t> act,
                                std::optional<std::string> title = std::nullopt) {
  std::vector<ShotInput> out;
  for (int i = 0; i < count; ++i)
    out.push_back({"s" + std::to_string(i), i, act, title});
  return out;
}

// The upper bound is excluded: ids(5, 10) gives s5 to s9.
std::vector<std::string> ids(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i < to; ++i)
    out.push_back("s" + std::to_string(i));
  return out;
}

std::vector<PlanCase> plan_cases() {
  // Twelve shots split into 5, 5 and 2, and each later group of an act carries the continuation
  // mark. The heading shows the act's position in the plan, so stored act 3 appears as act 1. A
  // title's trailing space is missing at the end of the first heading but kept before the mark.
  std::vector<PlanCase> cases = {
      {"no shots", {}, {}},
      {"twelve shots without acts",
       numbered(12, std::nullopt),
       {{ids(0, 5), "镜头一：s0"}, {ids(5, 10), "镜头一：s5"}, {ids(10, 12), "镜头一：s10"}}},
      {"twelve shots of one titled act",
       numbered(12, 1, "开场"),
       {{ids(0, 5), "【第1幕】开场"},
        {ids(5, 10), "【第1幕】开场（续）"},
        {ids(10, 12), "【第1幕】开场（续）"}}},
      {"six shots of one act continue once",
       numbered(6, 3, "夜"),
       {{ids(0, 5), "【第1幕】夜"}, {ids(5, 6), "【第1幕】夜（续）"}}},
      {"an act without a title",
       numbered(11, 1),
       {{ids(0, 5), "【第1幕】"},
        {ids(5, 10), "【第1幕】（续）"},
        {ids(10, 11), "【第1幕】（续）"}}},
      {"blank titles count as none",
       numbered(6, 1, " \t　"),
       {{ids(0, 5), "【第1幕】"}, {ids(5, 6), "【第1幕】（续）"}}},
      {"the title is kept as stored before the continuation mark",
       numbered(6, 1, "开场 "),
       {{ids(0, 5), "【第1幕】开场"}, {ids(5, 6), "【第1幕】开场 （续）"}}},
  };

  // Shot a has only spaces as its title and is passed over, so b supplies the heading and c's
  // title is ignored.
  cases.push_back({"the first non-blank title of the act wins",
                   {{"a", 0, 1, "  "}, {"b", 1, 1, "A"}, {"c", 2, 1, "B"}},
                   {{{"a", "b", "c"}, "【第1幕】A"}}});
  cases.push_back({"the title is taken in idx order, not list order",
                   {{"late", 4, 1, "后"}, {"early", 2, 1, "前"}},
                   {{{"early", "late"}, "【第1幕】前"}}});
  // Act 7 begins at idx 0 and act 2 at idx 2, so act 7 is shown as the first.
  cases.push_back({"acts are numbered by their first idx, not their stored index",
                   {{"a", 0, 7, {}}, {"b", 1, 7, {}}, {"c", 2, 2, {}}, {"d", 3, 2, {}}},
                   {{{"a", "b"}, "【第1幕】"}, {{"c", "d"}, "【第2幕】"}}});
  // Act 1 covers idx 1 and 9, with act 2 at idx 5 between them. Its smallest idx alone decides its
  // place, and its shots are not split.
  cases.push_back({"an act spread around another stays one group",
                   {{"a1", 1, 1, {}}, {"b5", 5, 2, {}}, {"a9", 9, 1, {}}},
                   {{{"a1", "a9"}, "【第1幕】"}, {{"b5"}, "【第2幕】"}}});
  cases.push_back({"acts interleaved in the list",
                   {{"x0", 0, 10, "甲"},
                    {"y1", 1, 20, "乙"},
                    {"x2", 2, 10, {}},
                    {"y3", 3, 20, {}},
                    {"x4", 4, 10, {}}},
                   {{{"x0", "x2", "x4"}, "【第1幕】甲"}, {{"y1", "y3"}, "【第2幕】乙"}}});
  // Shot n0 has the lowest idx of all, yet its group still comes after the act's.
  cases.push_back({"shots without acts come after all acts",
                   {{"n0", 0, {}, {}}, {"a1", 1, 5, {}}, {"n2", 2, {}, {}}, {"a3", 3, 5, {}}},
                   {{{"a1", "a3"}, "【第1幕】"}, {{"n0", "n2"}, "镜头一：n0"}}});
  // Unlike the shots of an act, these are not sorted by idx: n5 stays ahead of n2.
  cases.push_back({"shots without acts keep the given order",
                   {{"n5", 5, {}, {}}, {"a0", 0, 1, {}}, {"n2", 2, {}, {}}},
                   {{{"a0"}, "【第1幕】"}, {{"n5", "n2"}, "镜头一：n5"}}});
  // Both acts begin at idx 0. Act 2 is listed first and stays first, so the stored act index does
  // not break the tie.
  cases.push_back({"acts with the same first idx keep their order of first appearance",
                   {{"b", 0, 2, {}}, {"a", 0, 1, {}}},
                   {{{"b"}, "【第1幕】"}, {{"a"}, "【第2幕】"}}});
  // The sort by idx has to be stable: second and third share idx 3 and must not change places.
  cases.push_back({"shots of one act with equal idx keep the list order",
                   {{"second", 3, 1, {}}, {"first", 1, 1, {}}, {"third", 3, 1, {}}},
                   {{{"first", "second", "third"}, "【第1幕】"}}});

  // The sixth shot of the act stays alone although its group has room for four more, since acts
  // and loose shots never share a group. Six and six therefore give four groups.
  std::vector<ShotInput> mixed = numbered(6, 4, "长幕");
  for (int i = 0; i < 6; ++i)
    mixed.push_back({"n" + std::to_string(i), 100 + i, std::nullopt, std::nullopt});
  cases.push_back({"a long act and a long run without acts",
                   mixed,
                   {{ids(0, 5), "【第1幕】长幕"},
                    {ids(5, 6), "【第1幕】长幕（续）"},
                    {{"n0", "n1", "n2", "n3", "n4"}, "镜头一：n0"},
                    {{"n5"}, "镜头一：n5"}}});
  return cases;
}

// Without a line break find returns npos, and substr then returns the whole text.
std::string first_line(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

TEST(PlanGroups, Cases) {
  for (const PlanCase& c : plan_cases()) {
    SCOPED_TRACE(c.name);
    std::vector<ShotWithImage> shots;
    for (const ShotInput& s : c.shots)
      shots.push_back(video_shot(s.id, s.idx, s.act, s.title));

    const std::vector<GroupPlan> plans = plan_groups(shots, std::nullopt);

    // The loop below indexes the expected groups by plan position, so the counts must agree before
    // it starts.
    ASSERT_EQ(plans.size(), c.groups.size());
    for (std::size_t i = 0; i < plans.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(plans[i].group_index, static_cast<std::int64_t>(i));
      EXPECT_EQ(plans[i].shot_ids, c.groups[i].shot_ids);
      EXPECT_EQ(first_line(plans[i].prompt), c.groups[i].first_line);
      EXPECT_EQ(plans[i].prompt_hash.size(), 16u);
    }
  }
}

TEST(PlanGroups, StyleChangesOnlyPromptsAndHashes) {
  std::vector<ShotWithImage> shots;
  // Three shots in act 1 and four in act 2 make two groups, so the style is checked on more than
  // the first one.
  for (int i = 0; i < 7; ++i)
    shots.push_back(video_shot("s" + std::to_string(i), i, i < 3 ? 1 : 2));

  const auto plain = plan_groups(shots, std::nullopt);
  const auto styled = plan_groups(shots, "水彩");

  ASSERT_EQ(plain.size(), styled.size());
  for (std::size_t i = 0; i < plain.size(); ++i) {
    EXPECT_EQ(plain[i].group_index, styled[i].group_index);
    EXPECT_EQ(plain[i].shot_ids, styled[i].shot_ids);
    EXPECT_NE(plain[i].prompt, styled[i].prompt);
    EXPECT_NE(plain[i].prompt_hash, styled[i].prompt_hash);
    EXPECT_TRUE(styled[i].prompt.starts_with("整体画风：水彩\n"));
  }
  // Planning the same shots and style again must give an equal result, hashes included.
  EXPECT_EQ(plan_groups(shots, "水彩"), styled);
}

TEST(PlanGroups, HashFollowsTheGroupsReferences) {
  std::vector<ShotWithImage> shots = {video_shot("s0", 0)};
  const std::string bare = plan_groups(shots, std::nullopt)[0].prompt_hash;

  shots[0].references = {testkit::person("c1", "小明", "k1.png")};
  const std::string with_person = plan_groups(shots, std::nullopt)[0].prompt_hash;
  // Only the image key changes, while the person stays the same. The hash must still differ, so
  // that a replaced picture does not look like the old plan.
  shots[0].references[0].storage_key = "k2.png";
  const std::string new_image = plan_groups(shots, std::nullopt)[0].prompt_hash;

  EXPECT_NE(bare, with_person);
  EXPECT_NE(with_person, new_image);
}

// Prompt and hash are fixed, because the lookups below are tested on index and shot ids alone.
GroupPlan plan(std::int64_t index, std::vector<std::string> ids) {
  return {.shot_ids = std::move(ids),
          .prompt = "p",
          .prompt_hash = "0000000000000000",
          .group_index = index};
}

TEST(TargetPlan, FindsOnlyTheSameIndexAndShotIds) {
  const std::vector<GroupPlan> plans = {plan(0, {"a", "b"}), plan(1, {"c", "d"})};

  // Comparing addresses shows that the result refers into the given vector and is no copy, so it
  // is valid only as long as the plans are.
  EXPECT_EQ(&target_plan(plans, {1, {"c", "d"}}), &plans[1]);

  // The stale targets have reordered ids, the ids of another group, one id too few, one too many,
  // and an index past the last plan. Each must raise the same error.
  const SegmentTarget stale[] = {
      {1, {"d", "c"}}, {0, {"c", "d"}}, {1, {"c"}}, {1, {"c", "d", "e"}}, {2, {}},
  };
  for (const SegmentTarget& target : stale) {
    SCOPED_TRACE(target.group_index);
    testkit::expect_app_error([&] { target_plan(plans, target); },
                              "分镜分组已变化或不存在，请刷新页面后重新选择分段", "error");
  }
}

TEST(SegmentCoversPlan, ComparesIndexAndStoredShotIds) {
  struct Case {
    std::string name;
    std::int64_t group_index;
    std::string shot_ids;
    bool covers;
  };
  // The stored ids are parsed as JSON, so spacing does not matter but order does. Malformed text,
  // an object or an array of numbers counts as no match and does not throw.
  const Case cases[] = {
      {"same index and ids", 2, R"(["a","b"])", true},
      {"spaced JSON", 2, "[ \"a\" ,\n \"b\" ]", true},
      {"other index", 1, R"(["a","b"])", false},
      {"other order", 2, R"(["b","a"])", false},
      {"fewer ids", 2, R"(["a"])", false},
      {"more ids", 2, R"(["a","b","c"])", false},
      {"not JSON", 2, "a,b", false},
      {"truncated JSON", 2, R"(["a","b")", false},
      {"an object", 2, R"({"a":"b"})", false},
      {"numbers", 2, "[1,2]", false},
      {"empty text", 2, "", false},
  };
  const GroupPlan target = plan(2, {"a", "b"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db::models::VideoSegment segment{};
    segment.group_index = c.group_index;
    segment.shot_ids = c.shot_ids;
    // A failed segment still covers its plan when index and ids agree, so a caller interested in
    // success must look at the status itself.
    segment.status = "failed";
    EXPECT_EQ(segment_covers_plan(segment, target), c.covers);
  }
}

}  // namespace
}  // namespace kivo::video
