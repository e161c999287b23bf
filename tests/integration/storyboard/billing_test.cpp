/*
 * Checks how storyboard settlement rows are brought to an end: a committed value of 1 leads to a
 * finish call, -1 to a void, and 0 to a void once the row is forced or old enough. The tests write
 * rows straight into storyboard_settlements, run either the settling of one request or the
 * recovery of the whole table, then compare the calls the billing route saw with what the table
 * still holds. The sleeper placed in the settings records the waits, so the 65 s between recovery
 * passes can be checked as plain values.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "mirevale-sim/sim_server.hpp"
#include "services/jobs/registry.hpp"
#include "services/storyboard/billing_recovery.hpp"
#include "services/storyboard/settlement.hpp"
#include "testkit/billing_route.hpp"
#include "testkit/recording_sleeper.hpp"
#include "testkit/scoped_settings.hpp"
#include "testkit/test_workspace.hpp"

namespace kivo::testkit {
namespace {

using namespace std::chrono_literals;
using Call = BillingRoute::Call;

// Lets every wait pass as time for the settlement rows: each one ages the rows by the wait.
class AgingSleeper final : public clock::Sleeper {
 public:
  explicit AgingSleeper(const db::Pool& pool) : pool_(pool) {}
  void sleep_for(clock::Duration d) override {
    requested.push_back(d);
    // The cast drops fractions, so a wait shorter than a second would age nothing.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(d).count();
    // SQLite takes the shift as a text modifier: a wait of 65 s binds "-65 seconds" and moves
    // created_at back by that much.
    pool_.execute("UPDATE storyboard_settlements SET created_at = datetime(created_at, ?)",
                  "-" + std::to_string(seconds) + " seconds");
  }
  std::vector<clock::Duration> requested;

 private:
  const db::Pool& pool_;
};

class StoryboardBilling : public ::testing::Test {
 protected:
  // The members below are built before this body runs, so the server already has its address here.
  StoryboardBilling() {
    settings_->cloud.cloud_base_override = cloud.api_base();
    settings_->sleeper = &sleeper;
  }

  // A settlement row as a split would have left it, created the given seconds ago.
  void remember(const std::string& request_id, std::int64_t committed, int age_seconds = 0) {
    // The age becomes a negative modifier: 61 is bound as "-61 seconds", while 0 leaves the row at
    // the present time.
    ws.pool().execute(
        "INSERT INTO storyboard_settlements (request_id, committed, created_at) "
        "VALUES (?, ?, datetime('now', ?))",
        request_id, committed, "-" + std::to_string(age_seconds) + " seconds");
  }
  std::optional<std::int64_t> committed_of(const std::string& request_id) {
    auto conn = ws.pool().acquire();
    auto stmt = conn->prepare("SELECT committed FROM storyboard_settlements WHERE request_id = ?");
    stmt.bind_all(request_id);
    // A missing row gives no value, which keeps it apart from an open row, whose value is 0.
    if (!stmt.step())
      return std::nullopt;
    return stmt.row().int64("committed");
  }
  void recover() {
    storyboard::recover_storyboard_billing(std::make_shared<db::Pool>(ws.pool()), token);
  }

  ScopedSettings settings_;
  testkit::RecordingSleeper sleeper;
  sim::SimServer cloud;
  // Takes the server by reference, so it has to be declared after it; the token below depends on
  // the same order.
  BillingRoute billing{cloud};
  TestWorkspace ws;
  std::string token =
      cloud.issue_access_token(cloud.add_account("13900000077", "secret").user_id, 1h);
};

TEST_F(StoryboardBilling, SettlingOneRequest) {
  struct Case {
    std::string name;
    std::optional<std::int64_t> committed;  // none: no row at all
    int age_seconds;
    bool force;
    std::optional<std::string> failing_action;
    // Read only when failing_action is set.
    int failing_status;
    // The expected return value. It is also true for a row that is merely too young and stays in
    // the table.
    bool settled;
    std::vector<std::string> actions;
    // The committed value expected afterwards; none means that the row is gone.
    std::optional<std::int64_t> left;
  };
  // Unforced open rows bracket the age limit: 30 s keeps the 0, 61 s is voided. A 503 brings a
  // second try, a 400 does not. In the last case the 0 turns into -1 before the void is sent, so
  // the refusal leaves -1 behind.
  const Case cases[] = {
      {"no row", std::nullopt, 0, true, std::nullopt, 0, true, {}, std::nullopt},
      {"forced open row just made", 0, 0, true, std::nullopt, 0, true, {"void"}, std::nullopt},
      {"open row of 30 s waits", 0, 30, false, std::nullopt, 0, true, {}, 0},
      {"open row of 61 s is abandoned",
       0,
       61,
       false,
       std::nullopt,
       0,
       true,
       {"void"},
       std::nullopt},
      {"saved row", 1, 0, false, std::nullopt, 0, true, {"finish"}, std::nullopt},
      {"saved row forced", 1, 0, true, std::nullopt, 0, true, {"finish"}, std::nullopt},
      {"abandoned row", -1, 0, false, std::nullopt, 0, true, {"void"}, std::nullopt},
      {"finish refused by a server error, tried twice",
       1,
       0,
       true,
       "finish",
       503,
       false,
       {"finish", "finish"},
       1},
      {"void refused keeps the abandonment", 0, 0, true, "void", 400, false, {"void"}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Uuid request_id = Uuid::random_v4();
    if (c.committed)
      remember(request_id.hyphenated(), *c.committed, c.age_seconds);
    if (c.failing_action)
      billing.fail(*c.failing_action, c.failing_status);
    // The route gathers calls over the whole test, so each case compares only those that came
    // after this count.
    const auto before = billing.calls().size();

    EXPECT_EQ(storyboard::reconcile_split_billing(ws.pool(), token, request_id, c.force),
              c.settled);

    std::vector<Call> expected;
    for (const auto& action : c.actions)
      expected.push_back({request_id.hyphenated(), action});
    const auto calls = billing.calls();
    EXPECT_EQ(std::vector<Call>(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()),
              expected);
    EXPECT_EQ(committed_of(request_id.hyphenated()), c.left);
    // The route is shared by the cases, so a failure left in place would refuse the calls of later
    // ones.
    if (c.failing_action)
      billing.succeed(*c.failing_action);
  }
}

TEST_F(StoryboardBilling, RecoveryOfAnEmptyTableNeverWaits) {
  recover();
  EXPECT_TRUE(sleeper.requested().empty());
  EXPECT_TRUE(billing.calls().empty());
}

TEST_F(StoryboardBilling, RecoveryLeavesForeignIdsAndRunningSplitsAlone) {
  const std::string saved = Uuid::random_v4().hyphenated();
  const auto running = jobs::try_create_split_job("project-" + new_simple_id());
  // Settlement rows are looked up by the hyphenated form of the id, so the job's id is converted
  // before it is stored.
  const std::string running_request = Uuid::parse(running.id)->hyphenated();
  remember("not-a-uuid", 1);
  remember(running_request, 1);
  remember(saved, 1);

  recover();

  // One call over three passes: the saved row went in the first, and the two others were never
  // sent.
  EXPECT_EQ(billing.calls(), (std::vector<Call>{{saved, "finish"}}));
  EXPECT_EQ(committed_of(saved), std::nullopt);
  EXPECT_EQ(committed_of("not-a-uuid"), 1);
  EXPECT_EQ(committed_of(running_request), 1);
  // The rows that stayed keep the recovery going for all three passes.
  EXPECT_EQ(sleeper.requested(), (std::vector<clock::Duration>{65s, 65s}));
}

TEST_F(StoryboardBilling, RecoveryTriesAFailingRowInEachOfThreePasses) {
  const std::string saved = Uuid::random_v4().hyphenated();
  remember(saved, 1);
  billing.fail("finish", 502);

  recover();

  // Three passes with two tries each make six calls, because a 502 is tried once more within its
  // pass.
  EXPECT_EQ(billing.calls(), std::vector<Call>(6, Call{saved, "finish"}));
  EXPECT_EQ(committed_of(saved), 1);
  EXPECT_EQ(sleeper.requested(), (std::vector<clock::Duration>{65s, 65s}));
}

TEST_F(StoryboardBilling, RecoveryVoidsAnOpenRowOnceItIsAMinuteOld) {
  AgingSleeper aging(ws.pool());
  // With the fixture's sleeper the row would not age between passes and would stay open.
  settings_->sleeper = &aging;
  const std::string left_open = Uuid::random_v4().hyphenated();
  // At age 0 the row is too young for the first pass; the first wait makes it 65 s old, past the
  // limit.
  remember(left_open, 0);

  recover();

  EXPECT_EQ(billing.calls(), (std::vector<Call>{{left_open, "void"}}));
  EXPECT_EQ(committed_of(left_open), std::nullopt);
  // Voided by the second pass; the third finds nothing left.
  EXPECT_EQ(aging.requested, (std::vector<clock::Duration>{65s, 65s}));
}

}  // namespace
}  // namespace kivo::testkit
