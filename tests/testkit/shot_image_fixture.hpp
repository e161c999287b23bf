/*
 * Gives shot image tests a signed-in workspace, rows to work on, and ways to look at the outcome
 * in the database and on disk. A test builds a project, shots and characters through the fixture,
 * runs commands one by one with call or side by side with call_together, and then checks the
 * result with selection_of, has_one_selection or stored_files. The rows bypass the commands, so a
 * test can start from a state of its own choosing.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "db/pool.hpp"
#include "support/ids.hpp"
#include "testkit/command_harness.hpp"
#include "testkit/project_rows.hpp"

namespace kivo::testkit {

// What a shot's selection looks like in the database.
struct SelectionState {
  // Empty when the shot names no image, and also when there is no such shot.
  std::optional<std::string> selected_image_id;
  std::vector<std::string> flagged;  // ids of the shot's images with is_selected 1
  // Stays an empty string when the shot does not exist.
  std::string status;
  std::int64_t image_count = 0;
  // Compares every field, so a test can take the state before and after a call and expect no
  // change.
  bool operator==(const SelectionState&) const = default;
};

// Reads column 0 whatever its name, so a query using it must select the id first.
struct IdRow {
  std::optional<std::string> id;
  static IdRow from_row(const db::Row& row) { return {row.optional_text_at(0)}; }
};

inline SelectionState selection_of(const db::Pool& pool, const std::string& shot_id) {
  SelectionState state;
  auto conn = pool.acquire();
  auto shot = conn->prepare("SELECT selected_image_id, status FROM shots WHERE id = ?");
  shot.bind_all(shot_id);
  if (shot.step()) {
    state.selected_image_id = shot.row().optional_text_at(0);
    state.status = *shot.row().optional_text_at(1);
  }
  // The fixed order makes two states with the same flagged images compare equal.
  for (const auto& row : conn->query<IdRow>(
           "SELECT id FROM shot_images WHERE shot_id = ? AND is_selected = 1 ORDER BY id", shot_id))
    state.flagged.push_back(*row.id);
  auto count = conn->prepare("SELECT COUNT(*) FROM shot_images WHERE shot_id = ?");
  count.bind_all(shot_id);
  // COUNT yields one row even when nothing matches, so the step needs no check.
  count.step();
  state.image_count = count.row().int64_at(0);
  return state;
}

// Exactly one image of the shot is flagged, and it is the one the shot names.
inline ::testing::AssertionResult has_one_selection(const db::Pool& pool,
                                                    const std::string& shot_id) {
  const SelectionState state = selection_of(pool, shot_id);
  if (!state.selected_image_id)
    return ::testing::AssertionFailure() << "the shot names no selected image";
  // Comparing whole lists catches no flag, a flag on the wrong image and a surplus flag: with a
  // and b flagged and a named, it fails and reports 2 flagged images.
  if (state.flagged != std::vector<std::string>{*state.selected_image_id}) {
    return ::testing::AssertionFailure()
           << state.flagged.size() << " flagged images, the shot names "
           << *state.selected_image_id;
  }
  return ::testing::AssertionSuccess();
}

// The storage keys present in the folder.
inline std::set<std::string> stored_files(const std::filesystem::path& folder) {
  std::set<std::string> names;
  // With the error code, a folder that does not exist gives an empty set instead of an exception.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
    names.insert(entry.path().filename().string());
  return names;
}

// A signed-in account with an open workspace, and rows written straight into it.
class ShotImageFixture : public ::testing::Test {
 protected:
  // Members are initialised in the order of their declaration, and each one here is made from
  // those before it, so core, session, workspace and rows must stay declared in that order.
  ShotImageFixture()
      : session(core.open_account()),
        workspace(*core.state().workspace(*Uuid::parse(session.id))),
        rows(*workspace.pool) {}

  const db::Pool& pool() const { return *workspace.pool; }

  app::Outcome call(std::string_view name, json arguments) {
    return core.call(session, name, std::move(arguments));
  }

  // Runs several calls at once through the dispatcher, each as its own task.
  std::vector<app::Outcome> call_together(std::string_view name,
                                          const std::vector<json>& arguments) {
    // Sized once and never resized, because the callbacks refer to its elements by index. The
    // function waits for each answer before it returns, and the outcomes come back in the order of
    // the arguments, not in the order the calls finish.
    std::vector<std::promise<app::Outcome>> answers(arguments.size());
    for (std::size_t i = 0; i < arguments.size(); ++i) {
      json with_session = arguments[i];
      with_session["workspaceSession"] = session.id;
      core.dispatcher().dispatch(name, dump_json(with_session), [&answers, i](app::Outcome out) {
        answers[i].set_value(std::move(out));
      });
    }
    std::vector<app::Outcome> out;
    for (auto& answer : answers)
      out.push_back(answer.get_future().get());
    return out;
  }

  // A project with an active style of this prompt.
  std::string styled_project(const std::string& type,
                             const std::string& style_prompt = "水彩画风") {
    const std::string project = rows.project(type);
    rows.set(project, "style_id = ?", rows.style("水彩", style_prompt));
    return project;
  }

  std::string shot(const std::string& project, const std::string& content = "雨夜街头") {
    // The counter belongs to the fixture, not to a project: after two shots in one project, the
    // first shot of the next gets index 2.
    const std::string id = rows.shot(project, next_index_++);
    pool().execute("UPDATE shots SET content = ? WHERE id = ?", content, id);
    return id;
  }

  // A character bound to the shot, with a picture stored under `key` when one is given.
  std::string character(const std::string& shot_id, const std::string& name,
                        const std::string& appearance,
                        const std::optional<std::string>& key = std::nullopt) {
    const std::string id = new_id();
    pool().execute("INSERT INTO characters (id, name, appearance) VALUES (?, ?, ?)", id, name,
                   appearance);
    // Only the database row is written; a test that reads the picture has to put the file there
    // itself.
    if (key) {
      pool().execute(
          "INSERT INTO character_images (id, character_id, storage_key, is_primary) "
          "VALUES (?, ?, ?, 1)",
          new_id(), id, *key);
    }
    pool().execute("INSERT INTO shot_characters (shot_id, character_id) VALUES (?, ?)", shot_id,
                   id);
    return id;
  }

  CommandHarness core;
  Session session;
  Workspace workspace;
  ProjectRows rows;

 private:
  std::int64_t next_index_ = 0;
};

}  // namespace kivo::testkit
