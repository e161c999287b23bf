/*
 * Gives tests a character library to work with: it creates characters through the app's own calls,
 * waits for their sheet tasks to end, and reads or changes the database directly where a test
 * needs a state the calls do not offer. Creation returns while a sheet may still be generating, so
 * the helpers that return a finished character poll the status column and then fetch it again.
 */
#include "testkit/character_library.hpp"

#include <fstream>

#include "support/base64.hpp"
#include "support/ids.hpp"
#include "testkit/eventually.hpp"
#include "testkit/test_images.hpp"

namespace kivo::testkit {
namespace {

// Reads the first column of a row and keeps a NULL apart from an empty text.
struct Text {
  std::optional<std::string> value;
  static Text from_row(const db::Row& row) { return {row.optional_text_at(0)}; }
};

}  // namespace

std::string data_url_of(const std::string& mime_type, const std::string& bytes) {
  return "data:" + mime_type + ";base64," + base64::encode(bytes);
}

std::string png_source(int seed, int width, int height) {
  // Seeds from 0 to 255 give different colours, since 37 and 256 share no factor. Seed 7 gives 259
  // % 256 = 3 and so the colour {3, 252, 80}.
  const double c = seed * 37 % 256;
  return data_url_of("image/png", testkit::png(testkit::solid(width, height, {c, 255 - c, 80})));
}

// The permits live in the returned vector, so the caller has to keep it for as long as they are to
// be held.
std::vector<runtime::FifoSemaphore::Permit> hold_sheet_permits(std::size_t count) {
  std::vector<runtime::FifoSemaphore::Permit> permits;
  for (std::size_t i = 0; i < count; ++i)
    permits.push_back(characters::character_semaphore().acquire());
  return permits;
}

CharacterLibrary::CharacterLibrary() = default;

// No sheet task may outlive the workspace it writes to.
CharacterLibrary::~CharacterLibrary() {
  // This body runs before the members and base classes are destroyed, so the pool can still be
  // queried.
  EXPECT_TRUE(testkit::eventually([&] {
    return pool().query<Text>("SELECT id FROM characters WHERE status = 'generating'").empty();
  })) << "a sheet task is still running";
}

app::Outcome CharacterLibrary::create(const json& body, const std::optional<std::string>& token) {
  // Without a token the argument is left out altogether, not sent as null. The outcome is returned
  // unopened so that refusals can be tested too.
  json arguments = {{"body", body}};
  if (token)
    arguments["token"] = *token;
  return call("create_character", arguments);
}

ojson CharacterLibrary::person(const std::string& name, const std::string& appearance) {
  const ojson created =
      value_of(create({{"name", name}, {"appearance", appearance}, {"style_id", style_id}}));
  return settled(created.at("id").get<std::string>());
}

ojson CharacterLibrary::product(json extra) {
  json body = {{"name", "保温杯"},
               {"kind", "product"},
               {"product_size", "高 20 厘米"},
               {"appearance", "银色不锈钢"},
               {"style_id", style_id}};
  // Keys in extra replace the defaults of the same name and others are added. It must be a JSON
  // object, or update() throws.
  body.update(extra);
  const ojson created = value_of(create(body, session.token));
  return settled(created.at("id").get<std::string>());
}

ojson CharacterLibrary::get(const std::string& id) {
  return value_of(call("get_character", {{"characterId", id}}));
}

ojson CharacterLibrary::settled(const std::string& id) {
  // Waits for the status to leave 'generating', whether the sheet worked or failed. An unknown id
  // reads as "<null>" and ends the wait at once.
  EXPECT_TRUE(testkit::eventually([&] { return column(id, "status") != "generating"; }));
  return get(id);
}

std::string CharacterLibrary::column(const std::string& id, const std::string& column_name) {
  // A placeholder can bind a value but not a column name, so the name is joined into the SQL and
  // must be a real column. A missing row and a NULL both come back as "<null>".
  const auto found =
      pool().query_one<Text>("SELECT " + column_name + " FROM characters WHERE id = ?", id);
  return found && found->value ? *found->value : "<null>";
}

std::int64_t CharacterLibrary::count_rows(const std::string& table) {
  struct Count {
    std::int64_t value;
    static Count from_row(const db::Row& row) { return {row.int64_at(0)}; }
  };
  // COUNT(*) yields one row even for an empty table, so the result is read without a check.
  return pool().query_one<Count>("SELECT COUNT(*) FROM " + table)->value;
}

std::string CharacterLibrary::add_image(const std::string& character_id, bool primary,
                                        const std::string& created_at,
                                        std::optional<std::string> key) {
  const std::string id = new_id();
  const std::string storage_key = key.value_or(testkit::storage_key("png"));
  std::filesystem::create_directories(storage());
  // The temporary stream closes at the end of this statement, so the file is complete before its
  // row exists. Its content is not a real image, and a repeated key overwrites the earlier file.
  std::ofstream(storage() / storage_key) << "picture";
  pool().execute(
      "INSERT INTO character_images (id, character_id, storage_key, prompt, is_primary, "
      "created_at) VALUES (?, ?, ?, ?, ?, ?)",
      id, character_id, storage_key, "提示词", primary, created_at);
  return id;
}

void CharacterLibrary::set_column(const std::string& id, const std::string& column_name,
                                  const std::optional<std::string>& value) {
  // Writes past the app's calls and their checks. An id that matches no row changes nothing and
  // raises no error.
  pool().execute("UPDATE characters SET " + column_name + " = ? WHERE id = ?", value, id);
}

}  // namespace kivo::testkit
