/*
 * Gives image project tests an open workspace holding one project, with helpers that issue
 * commands and then read the effects straight from the database and the storage folder. The
 * members build on each other: the harness yields the session, the session the workspace, the
 * workspace's pool the row writer, and that the project id. The listing of files present at that
 * point comes last and is the baseline for new_files().
 */
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <set>
#include <string>

#include "db/pool.hpp"
#include "services/image_projects/store.hpp"
#include "support/ids.hpp"
#include "testkit/character_library.hpp"
#include "testkit/command_harness.hpp"
#include "testkit/project_rows.hpp"

namespace kivo::testkit {

inline constexpr const char* kEmptyRevision = "bd60acb658c79e45";

// "YYYY-MM-DDTHH:MM:SS.mmmZ"
inline bool is_millisecond_stamp(const std::string& text) {
  // Each 'd' stands for one digit and other characters must match exactly. Only the shape is
  // checked, so "2024-13-99T00:00:00.000Z" passes too.
  const std::string_view shape = "dddd-dd-ddTdd:dd:dd.dddZ";
  if (text.size() != shape.size())
    return false;
  for (std::size_t i = 0; i < shape.size(); ++i)
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != shape[i])
      return false;
  return true;
}

struct TextRow {
  std::optional<std::string> value;
  static TextRow from_row(const db::Row& row) { return {row.optional_text_at(0)}; }
};

// A signed-in account with an open workspace and one image project in it.
class ImageProjectFixture : public ::testing::Test {
 protected:
  // Members initialise in declaration order, not in the order of this list, so the declarations
  // below must keep core, session, workspace, rows and project in sequence.
  ImageProjectFixture()
      : session(core.open_account()),
        workspace(*core.state().workspace(*Uuid::parse(session.id))),
        rows(*workspace.pool),
        project(rows.project("image", "海边")) {}

  const db::Pool& pool() const { return *workspace.pool; }

  app::Outcome call(std::string_view name, json arguments) {
    return core.call(session, name, std::move(arguments));
  }

  static json draft(const std::string& name = "海边", const std::string& prompt = "日落时的海边",
                    const std::string& aspect_ratio = "16:9") {
    return {{"name", name}, {"prompt", prompt}, {"aspect_ratio", aspect_ratio}};
  }

  // The project's column as stored.
  std::optional<std::string> column(const std::string& name) {
    // The column name is joined into the SQL because a placeholder can only stand for a value. A
    // NULL column and a missing project row both come back as nullopt.
    const auto row =
        pool().query_one<TextRow>("SELECT " + name + " FROM projects WHERE id = ?", project);
    return row ? row->value : std::nullopt;
  }

  std::int64_t count(const std::string& table) {
    auto conn = pool().acquire();
    // Works only for tables with a project_id column, and counts this fixture's project alone.
    auto stmt = conn->prepare("SELECT COUNT(*) FROM " + table + " WHERE project_id = ?");
    stmt.bind_all(project);
    stmt.step();
    return stmt.row().int64_at(0);
  }

  static std::set<std::string> files_in(const std::filesystem::path& folder) {
    std::set<std::string> names;
    // With the error code, a folder that cannot be opened gives an empty set instead of an
    // exception.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
      if (entry.is_regular_file())
        names.insert(entry.path().filename().string());
    return names;
  }

  // The files of the storage folder that were not there when the workspace opened (its built-in
  // style previews are), the lock folder left out.
  std::set<std::string> new_files() {
    std::set<std::string> names;
    for (const std::string& name : files_in(workspace.storage_dir))
      if (!seeded_files.contains(name))
        names.insert(name);
    return names;
  }

  CommandHarness core;
  Session session;
  Workspace workspace;
  ProjectRows rows;
  std::string project;
  // Must stay after workspace, whose folder it reads during construction.
  std::set<std::string> seeded_files = files_in(workspace.storage_dir);
};

}  // namespace kivo::testkit
