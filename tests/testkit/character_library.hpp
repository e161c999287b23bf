#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "services/characters/sheet.hpp"
#include "testkit/command_harness.hpp"
#include "testkit/project_rows.hpp"

namespace kivo::testkit {

// A data URL of the bytes under the given header type, e.g. "image/png".
std::string data_url_of(const std::string& mime_type, const std::string& bytes);
// A small PNG data URL whose colours follow the seed, so different seeds give different sources.
std::string png_source(int seed, int width = 64, int height = 48);

// Every permit of the sheet limit, so that sheet tasks wait until these are dropped.
std::vector<runtime::FifoSemaphore::Permit> hold_sheet_permits(
    std::size_t count = characters::kMaxSheetGenerations);

// An open workspace with a usable custom style, and helpers that speak the character commands.
class CharacterLibrary : public ::testing::Test {
 protected:
  CharacterLibrary();
  ~CharacterLibrary() override;

  Workspace workspace() { return *core.state().workspace(*Uuid::parse(session.id)); }
  const db::Pool& pool() { return *workspace().pool; }
  std::filesystem::path storage() { return workspace().storage_dir; }

  app::Outcome call(std::string_view name, json arguments = json::object()) {
    return core.call(session, name, std::move(arguments));
  }
  app::Outcome create(const json& body, const std::optional<std::string>& token = std::nullopt);
  // A person or product as the pages create one; its first sheet is waited for.
  ojson person(const std::string& name = "林雨", const std::string& appearance = "短发，蓝色外套");
  ojson product(json extra = json::object());
  ojson get(const std::string& id);
  // The record once no sheet is being made for it any more.
  ojson settled(const std::string& id);
  std::string column(const std::string& id, const std::string& column_name);
  std::int64_t count_rows(const std::string& table);

  // A sheet row written directly, for states the commands take many steps to reach.
  std::string add_image(const std::string& character_id, bool primary,
                        const std::string& created_at = "2024-01-01T00:00:00Z",
                        std::optional<std::string> key = std::nullopt);
  void set_column(const std::string& id, const std::string& column_name,
                  const std::optional<std::string>& value);

  CommandHarness core;
  Session session = core.open_account();
  ProjectRows rows{pool()};
  std::string style_id = rows.style("水彩", "清透水彩");
};

}  // namespace kivo::testkit
