/*
 * Gives style tests an open account, helpers that bring a style to a given stage, and direct reads
 * of its row and stored files. Creating a style starts a preview task, which settled waits for by
 * polling the row until it leaves the generating status. pending_style and active_style build on
 * that, each going one step further.
 */
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "db/models/style.hpp"
#include "db/pool.hpp"
#include "mirevale-sim/sim_server.hpp"
#include "support/ids.hpp"
#include "testkit/command_harness.hpp"
#include "testkit/eventually.hpp"
#include "testkit/held_image_requests.hpp"
#include "testkit/test_images.hpp"

namespace kivo::testkit {

// An open account and what the style tests read of its workspace.
class StyleTest : public ::testing::Test {
 protected:
  // Runs while core and session still exist, so the database can still be asked.
  void TearDown() override {
    // A preview task still writing when the data root goes would leave files behind it.
    EXPECT_TRUE(testkit::eventually([&] { return generating_count() == 0; }));
  }

  const db::Pool& pool() { return *workspace().pool; }
  std::filesystem::path storage_dir() { return workspace().storage_dir; }
  Workspace workspace() { return *core.state().workspace(*Uuid::parse(session.id)); }

  // The style must exist; ask exists when it may be gone.
  db::models::Style row(const std::string& id) {
    return *pool().query_one<db::models::Style>("SELECT * FROM styles WHERE id = ?", id);
  }
  bool exists(const std::string& id) {
    return pool().query_one<db::models::Style>("SELECT * FROM styles WHERE id = ?", id).has_value();
  }
  // Counts the entries of the folder itself, without descending, and throws when the folder is
  // missing.
  std::size_t stored_files() {
    return static_cast<std::size_t>(std::distance(
        std::filesystem::directory_iterator(storage_dir()), std::filesystem::directory_iterator()));
  }
  std::int64_t generating_count() {
    return pool()
        .query_one<Count>("SELECT count(*) AS n FROM styles WHERE status = 'generating'")
        ->n;
  }
  // Waits for the style's preview task to end and answers the row it left.
  db::models::Style settled(const std::string& id) {
    // When the wait gives up, the test is marked as failed but goes on, and the row returned is
    // still generating.
    EXPECT_TRUE(testkit::eventually([&] { return row(id).status != "generating"; })) << id;
    return row(id);
  }

  app::Outcome call(std::string_view name, json arguments = json::object()) {
    return core.call(session, name, std::move(arguments));
  }
  ojson create(const std::string& name, const std::string& prompt,
               std::optional<std::string> token = std::nullopt) {
    json arguments = {{"body", {{"name", name}, {"prompt", prompt}}}};
    // The token goes beside the body, and is left out altogether when there is none.
    if (token)
      arguments["token"] = *token;
    return value_of(call("create_style", std::move(arguments)));
  }
  // A custom style whose placeholder preview is stored and waits to be saved.
  std::string pending_style(const std::string& name = "水墨",
                            const std::string& prompt = "水墨画") {
    const std::string id = create(name, prompt)["id"];
    EXPECT_EQ(settled(id).status, "pending");
    return id;
  }
  std::string active_style(const std::string& name = "水墨", const std::string& prompt = "水墨画") {
    // Waiting for the pending status first keeps finalize_style from meeting a preview that is
    // still being made.
    const std::string id = pending_style(name, prompt);
    value_of(call("finalize_style", {{"styleId", id}}));
    return id;
  }
  // Takes a bare column name, since the " = ?" is added here, whereas ProjectRows::set is given
  // the whole assignment. The name becomes part of the SQL text; only the value is bound.
  void set_column(const std::string& id, const std::string& assignment_sql,
                  const std::string& value) {
    pool().execute("UPDATE styles SET " + assignment_sql + " = ? WHERE id = ?", value, id);
  }

  // Reads its column by name, so the query must call the count n.
  struct Count {
    std::int64_t n;
    static Count from_row(const db::Row& row) { return {row.int64("n")}; }
  };

  // Must stay declared before session, which is opened from it.
  CommandHarness core;
  Session session = core.open_account();
};

// A wrong kind fails the test without stopping it, and the outcome's error field is returned all
// the same.
inline ojson error_of(const app::Outcome& outcome) {
  EXPECT_EQ(outcome.kind, app::Outcome::Kind::error) << outcome.envelope().dump();
  return outcome.error;
}

// Holds just these two fields, so comparing a whole error with it also notices an extra one.
inline ojson app_error(std::string_view message, std::string_view code) {
  return {{"message", message}, {"code", code}};
}

}  // namespace kivo::testkit
