#pragma once

#include <filesystem>
#include <string>

#include "app/dispatcher.hpp"
#include "mirevale-sim/sim_server.hpp"
#include "state/app_state.hpp"
#include "testkit/fake_platform.hpp"

namespace kivo::testkit {

// A signed-in account with an open workspace.
struct Session {
  std::string id;             // workspaceSession
  std::string token;          // access token issued by the stand-in
  std::string refresh_token;  // as the stand-in's sign-in hands it to the pages
  std::string user_id;        // hyphenated lower case
};

// The whole core as the pages see it: a data root in a temporary folder, the stand-in cloud on
// loopback, the dispatcher with every command registered. Calls go through the dispatcher.
class CommandHarness {
 public:
  CommandHarness();
  explicit CommandHarness(sim::SimServer::Options cloud_options);
  ~CommandHarness();

  app::Outcome call(std::string_view name, const json& arguments = json::object());
  // The call with the session's "workspaceSession" added.
  app::Outcome call(const Session& session, std::string_view name, json arguments = json::object());
  // Registers an account in the stand-in and opens its workspace.
  Session open_account(const std::string& phone = "13900000001");
  // An access token of the stand-in for an account, without opening anything.
  std::string sign_in(const std::string& phone);

  // Starts a new run of the program over the same data root: nothing opened, no sessions.
  void restart();

  const std::filesystem::path& root() const { return root_; }
  state::AppState& state() { return *state_; }
  app::Dispatcher& dispatcher() { return *dispatcher_; }

  sim::SimServer cloud;
  FakePlatform platform;

 private:
  std::filesystem::path root_;
  std::unique_ptr<state::AppState> state_;
  std::unique_ptr<app::Dispatcher> dispatcher_;
};

// The value of a successful outcome; fails the test otherwise.
ojson value_of(const app::Outcome& outcome);

// Checks that the outcome is exactly this AppError.
void expect_error(const app::Outcome& outcome, std::string_view message, std::string_view code);

}  // namespace kivo::testkit
