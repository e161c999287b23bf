/*
 * Drives the core in-process against a simulated cloud and checks the JSON shape of successful
 * answers against the command table. Constructing a harness points the shared cloud settings at
 * the simulator, then restart() builds state and dispatcher over a fresh temporary folder; the
 * destructor clears the settings and removes the folder. open_account() issues tokens, opens the
 * workspace through a command and returns the Session whose id later calls merge into their
 * arguments. Because the overrides live in shared settings, a second live harness would redirect
 * the first.
 */
#include "testkit/command_harness.hpp"

#include <gtest/gtest.h>

#include "app/command_table.hpp"
#include "support/ids.hpp"
#include "support/settings.hpp"

namespace kivo::testkit {
namespace {

std::filesystem::path new_root() {
  auto root = std::filesystem::temp_directory_path() / ("kivo-test-" + new_simple_id());
  std::filesystem::create_directories(root);
  return root;
}

// The pages check every answer against its command's declared form; so does every test call.
void expect_declared_form(std::string_view name, const app::Outcome& out) {
  // Names not in the table and error outcomes pass unchecked here; tests judge those themselves.
  const app::Command* command = app::find_command(name);
  if (!command || (out.kind != app::Outcome::Kind::value && out.kind != app::Outcome::Kind::bytes))
    return;
  // When either side says bytes, both must. A command declared as a record that answers bytes
  // fails here, before the switch looks at a JSON value.
  if (command->answer_form == app::AnswerForm::bytes || out.kind == app::Outcome::Kind::bytes) {
    EXPECT_EQ(command->answer_form == app::AnswerForm::bytes, out.kind == app::Outcome::Kind::bytes)
        << name << " answered in a form its table entry does not declare";
    return;
  }
  const ojson& v = out.value;
  bool fits = false;
  switch (command->answer_form) {
    using enum app::AnswerForm;
    case record:
      fits = v.is_object();
      break;
    case record_or_null:
      fits = v.is_object() || v.is_null();
      break;
    case list:
      fits = v.is_array();
      break;
    case null:
      fits = v.is_null();
      break;
    case text:
      fits = v.is_string();
      break;
    case text_or_null:
      fits = v.is_string() || v.is_null();
      break;
    case number:
      fits = v.is_number();
      break;
    case bytes:
      break;
  }
  EXPECT_TRUE(fits) << name << " answered " << v.dump() << ", not its table entry's form";
}

}  // namespace

CommandHarness::CommandHarness() : CommandHarness(sim::SimServer::Options{}) {}

CommandHarness::CommandHarness(sim::SimServer::Options cloud_options)
    : cloud(std::move(cloud_options)), root_(new_root()) {
  // The simulator member is already constructed, so its addresses exist, and the overrides are in
  // place before restart() builds the objects that work with them.
  settings().cloud.cloud_base_override = cloud.api_base();
  settings().cloud.image_host_override = cloud.image_host_base();
  restart();
}

void CommandHarness::restart() {
  // The dispatcher was built from a reference to the state, so it has to go before the state is
  // replaced. On the first call both pointers are null and the reset does nothing.
  dispatcher_.reset();
  state_ = std::make_unique<state::AppState>(root_);
  dispatcher_ = std::make_unique<app::Dispatcher>(*state_, platform);
}

CommandHarness::~CommandHarness() {
  settings().cloud.cloud_base_override.reset();
  settings().cloud.image_host_override.reset();
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

app::Outcome CommandHarness::call(std::string_view name, const json& arguments) {
  app::Outcome out = dispatcher_->call(name, arguments);
  expect_declared_form(name, out);
  return out;
}

app::Outcome CommandHarness::call(const Session& session, std::string_view name, json arguments) {
  arguments["workspaceSession"] = session.id;
  return call(name, arguments);
}

std::string CommandHarness::sign_in(const std::string& phone) {
  // Signing in twice with one phone number reuses the account, with its user id and whatever
  // balance is left.
  auto account = cloud.account_by_phone(phone);
  if (!account) {
    // Credits enough for every image and video a test asks for; the stand-in charges for them.
    account = cloud.add_account(phone, "secret-" + phone);
    account->balance = 1'000'000;
    cloud.update_account(*account);
  }
  return cloud.issue_access_token(account->user_id, std::chrono::hours(1));
}

Session CommandHarness::open_account(const std::string& phone) {
  Session session;
  session.token = sign_in(phone);
  session.user_id = cloud.account_by_phone(phone)->user_id;
  session.refresh_token = cloud.issue_refresh_token(session.user_id);
  const auto opened = value_of(
      call("open_workspace", {{"token", session.token}, {"expectedUserId", session.user_id}}));
  session.id = opened.at("session_id").get<std::string>();
  return session;
}

ojson value_of(const app::Outcome& outcome) {
  // EXPECT rather than ASSERT, because ASSERT cannot return from a non-void function; after a
  // mismatch the test carries on with the outcome's value.
  EXPECT_EQ(outcome.kind, app::Outcome::Kind::value) << outcome.envelope().dump();
  return outcome.value;
}

void expect_error(const app::Outcome& outcome, std::string_view message, std::string_view code) {
  // ASSERT leaves this function before the error fields are read, but the calling test still
  // continues.
  ASSERT_EQ(outcome.kind, app::Outcome::Kind::error) << outcome.envelope().dump();
  EXPECT_EQ(outcome.error.at("message").get<std::string>(), message);
  EXPECT_EQ(outcome.error.at("code").get<std::string>(), code);
}

}  // namespace kivo::testkit
