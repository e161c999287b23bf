#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "db/connection.hpp"
#include "db/error.hpp"
#include "db/migrations.hpp"
#include "support/hashing.hpp"
#include "testkit/test_workspace.hpp"

namespace kivo {
namespace {

using testkit::TestWorkspace;

// One expected entry of the migration list, compared by position.
struct GoldenMigration {
  std::int64_t version;
  std::string_view description;
  // SHA-384 gives 48 bytes, written as 96 lower-case hex digits.
  std::string_view sha384_hex;
};

// Changing a migration's text changes what existing workspaces have recorded: their next open
// would refuse them. These values pin the texts.
constexpr GoldenMigration kGoldenMigrations[] = {
    {1, "init",
     "79c8f552301a2db2ec8cf2617e88836519062d5868392624b0ee9407869e91ae8e16081d9ccbc150ea8623003284a"
     "b66"},
    {2, "video",
     "675b570d586aa00d24dfedab376794c1aedfa9fbedfd17577608846ed252308947eab8724d7b03fcafab5aabebf72"
     "b76"},
    {3, "shot timeline",
     "3438edd50c1ca11a35e7fd791b4692ab20d498c293414b42fd5ed526035d21b06781ed780ae25c95a4a932745674c"
     "95b"},
    {4, "tts per project",
     "45a952c5883613c25cf8a48ab68a7c078bfc636753621081116d63c2538f13d1b6264f4e80b66d08e2a401df6357a"
     "f3a"},
    {5, "video segments",
     "5f92a771a00fe462e1dc3d6207d15df20fbf11406532b055d0b6ed12378f09dd33c80763d6c949fa2d0c7c846bc69"
     "a88"},
    {6, "shot act columns",
     "3a31ecbbe3a516c077c2bea248a6b47d3c379e3f48b3cd03faa870e9a5c9153cb0911df0aca9becca022977154d05"
     "dc9"},
    {7, "project cover",
     "e8ba653a6e3c42a085a360f52dbfc6c4a05be145263c42d4202ce6052683a255e169d466ee55e75256fe3e164f353"
     "199"},
    {8, "normalize timestamps",
     "ebcb449e2bd0fc5cc4d3a0db475859be4d4e4d1b815ab1c2431e37dba448d0729278888afc71a93f12e7ea8473630"
     "b6a"},
    {9, "style status",
     "736c6881373366204fe14034daea5d870a768a412b96502dd23d0dd963a79e3252e2e9c84aba7f7a6c437da7a1a05"
     "a88"},
    {10, "character status",
     "f0fe217eb8d714696de539be1598a00e8fa73c620cd537bf4efaf2ed6770557a0b5cb1c1833ae1371f9d0a0049250"
     "a46"},
    {11, "voice bindings",
     "cb661aa833908823083704812659fb35d536d06eb918daaa374f4de126fab5089d44985385c1ffbadb44cfd3e7472"
     "47a"},
    {12, "storyboard settlement",
     "bec0943fec1131a9dce9bd73797da8534b3325d25d8f76ea4d28d26b21dfe1a0cb6de82096638a4032fa0520499bc"
     "564"},
    {13, "product references",
     "cf1e4f61255198d0cda6388048b44c2bd013df2595b4f866415b84d339cd4e1e225ec5636b0699358b0d847fb6c05"
     "b0f"},
    {14, "character clothing sources",
     "18ceff2f660b152820c88af83f24630330d061e0324febcbfbc41f3f1db83bd1fcccd3a18f30d2ead2b778f8cc22b"
     "fb2"},
    {15, "video replacement projects",
     "52d16c51232723cf508eb6ee9986d4c2646c63898e84d7f8afd2cda558a0034071178d6bff29eb6ddb2ed374d9618"
     "326"},
    {16, "image projects",
     "19c82dc71f34fad94a790dfd801812839990c244b4fef1b34747e878dbe25b69a2dc8990aa015eb044b8a8f0c7235"
     "ca2"},
};

TEST(Migrations, GoldenChecksumsAndDescriptions) {
  const auto list = db::workspace_migrations();
  // An ASSERT, because the loop uses the same index for both lists and would read past the end of
  // the shorter one.
  ASSERT_EQ(list.size(), std::size(kGoldenMigrations));
  for (std::size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(kGoldenMigrations[i].description);
    EXPECT_EQ(list[i].version, kGoldenMigrations[i].version);
    EXPECT_EQ(list[i].description, kGoldenMigrations[i].description);
    // Views the checksum bytes as characters without copying them, in the form hex_lower is given.
    const std::string_view digest(reinterpret_cast<const char*>(list[i].checksum.data()),
                                  list[i].checksum.size());
    EXPECT_EQ(hashing::hex_lower(digest), kGoldenMigrations[i].sha384_hex);
    // Recomputes the digest from the SQL. Together with the line above this ties the fixed value
    // to the text itself, so a stored checksum that no longer belongs to its SQL is noticed.
    EXPECT_EQ(list[i].checksum, hashing::sha384(list[i].sql));
  }
}

// Every table but the ledger, each column as table|name|type|notnull|default|pk, in column order.
constexpr std::string_view kGoldenSchema = R"(
audio_tracks|id|TEXT|0|-|1
audio_tracks|project_id|TEXT|1|-|0
audio_tracks|index|INTEGER|1|-|0
audio_tracks|text|TEXT|1|-|0
audio_tracks|storage_key|TEXT|1|-|0
audio_tracks|duration|REAL|1|0|0
audio_tracks|original_duration|REAL|1|0|0
audio_tracks|subtitle|TEXT|0|-|0
audio_tracks|speaker|TEXT|0|-|0
audio_tracks|speech_rate|INTEGER|1|0|0
audio_tracks|created_at|TEXT|1|strftime('%Y-%m-%dT%H:%M:%SZ', 'now')|0
character_images|id|TEXT|0|-|1
character_images|character_id|TEXT|1|-|0
character_images|storage_key|TEXT|1|-|0
character_images|prompt|TEXT|0|-|0
character_images|params|TEXT|0|-|0
character_images|is_primary|INTEGER|1|0|0
character_images|created_at|TEXT|1|strftime('%Y-%m-%dT%H:%M:%SZ', 'now')|0
characters|id|TEXT|0|-|1
characters|name|TEXT|1|-|0
characters|age|TEXT|0|-|0
characters|gender|TEXT|0|-|0
characters|appearance|TEXT|1|-|0
characters|style_id|TEXT|0|-|0
characters|created_at|TEXT|1|strftime('%Y-%m-%dT%H:%M:%SZ', 'now')|0
characters|updated_at|TEXT|1|strftime('%Y-%m-%dT%H:%M:%SZ', 'now')|0
characters|status|TEXT|1|'active'|0
characters|error|TEXT|0|-|0
characters|voice_id|TEXT|0|-|0
characters|kind|TEXT|1|'person'|0
characters|product_size|TEXT|0|-|0
characters|product_restore_active|INTEGER|1|0|0
characters|product_generation_id|TEXT|0|-|0
clothing_source_images|character_id|TEXT|1|-|1
clothing_source_images|position|INTEGER|1|-|2
clothing_source_images|data_url|TEXT|1|-|0
image_project_outputs|id|TEXT|0|-|1
image_project_outputs|project_id|TEXT|1|-|0
image_project_outputs|storage_key|TEXT|1|-|0
image_project_outputs|prompt|TEXT|1|-|0
image_project_outputs|aspect_ratio|TEXT|1|-|0
image_project_outputs|created_at|TEXT|1|strftime('%Y-%m-%dT%H:%M:%fZ', 'now')|0
image_project_references|project_id|TEXT|1|-|1
image_project_references|position|INTEGER|1|-|2
image_project_references|data_url|TEXT|1|-|0
product_source_images|character_id|TEXT|1|-|1
product_source_images|position|INTEGER|1|-|2
product_source_images|data_url|TEXT|1|-|0
projects|id|TEXT|0|-|1
projects|name|TEXT|1|-|0
projects|script|TEXT|1|''|0
projects|status|TEXT|1|'draft'|0
projects|style_id|TEXT|0|NULL|0
projects|aspect_ratio|TEXT|1|'1:1'|0
projects|created_at|TEXT|1|strftime('%Y-%m-%dT%H:%M:%SZ', 'now')|0
projects|updated_at|TEXT|1|strftime('%Y-%m-%dT%H:%M:%SZ', 'now')|0
projects|type|TEXT|1|'comic'|0
projects|tts_speaker|TEXT|0|NULL|0
projects|tts_speech_rate|INTEGER|1|0|0
projects|cover_storage_key|TEXT|0|-|0
projects|narrator_voice_id|TEXT|0|-|0
projects|replacement_draft|TEXT|0|-|0
shot_characters|shot_id|TEXT|1|-|1
shot_characters|character_id|TEXT|1|-|2
shot_images|id|TEXT|0|-|1
shot_images|shot_id|TEXT|1|-|0
shot_images|storage_key|TEXT|1|-|0
shot_images|prompt|TEXT|0|-|0
shot_images|params|TEXT|0|-|0
shot_images|is_selected|INTEGER|1|0|0
shot_images|created_at|TEXT|1|strftime('%Y-%m-%dT%H:%M:%SZ', 'now')|0
shots|id|TEXT|0|-|1
shots|project_id|TEXT|1|-|0
shots|index|INTEGER|1|-|0
shots|content|TEXT|1|''|0
shots|prompt|TEXT|0|-|0
shots|style_hint|TEXT|0|-|0
shots|style_id|TEXT|0|-|0
shots|status|TEXT|1|'pending'|0
shots|selected_image_id|TEXT|0|-|0
shots|video_clip_id|TEXT|0|-|0
shots|created_at|TEXT|1|strftime('%Y-%m-%dT%H:%M:%SZ', 'now')|0
shots|updated_at|TEXT|1|strftime('%Y-%m-%dT%H:%M:%SZ', 'now')|0
shots|start_ms|INTEGER|1|0|0
shots|end_ms|INTEGER|1|0|0
shots|act_index|INTEGER|0|-|0
shots|act_title|TEXT|0|-|0
shots|act_scene|TEXT|0|-|0
shots|act_mood|TEXT|0|-|0
shots|shot_size|TEXT|0|-|0
shots|camera|TEXT|0|-|0
shots|audio|TEXT|0|-|0
storyboard_settlements|request_id|TEXT|0|-|1
storyboard_settlements|committed|INTEGER|1|0|0
storyboard_settlements|created_at|TEXT|1|datetime('now')|0
styles|id|TEXT|0|-|1
styles|name|TEXT|1|-|0
styles|prompt|TEXT|1|-|0
styles|preview_storage_key|TEXT|1|-|0
styles|type|TEXT|1|'custom'|0
styles|created_at|TEXT|1|strftime('%Y-%m-%dT%H:%M:%SZ', 'now')|0
styles|updated_at|TEXT|1|strftime('%Y-%m-%dT%H:%M:%SZ', 'now')|0
styles|status|TEXT|1|'active'|0
styles|error|TEXT|0|-|0
video_clips|id|TEXT|0|-|1
video_clips|project_id|TEXT|1|-|0
video_clips|storage_key|TEXT|1|-|0
video_clips|duration|REAL|1|0|0
video_clips|format|TEXT|1|'mp4'|0
video_clips|params|TEXT|0|-|0
video_clips|created_at|TEXT|1|strftime('%Y-%m-%dT%H:%M:%SZ', 'now')|0
video_replacement_imports|clip_id|TEXT|0|-|1
video_replacement_imports|project_id|TEXT|1|-|0
video_segments|id|TEXT|0|-|1
video_segments|project_id|TEXT|1|-|0
video_segments|group_index|INTEGER|1|-|0
video_segments|shot_ids|TEXT|1|-|0
video_segments|cloud_task_id|TEXT|0|-|0
video_segments|status|TEXT|1|'pending'|0
video_segments|storage_key|TEXT|0|-|0
video_segments|error|TEXT|0|-|0
video_segments|created_at|TEXT|1|strftime('%Y-%m-%dT%H:%M:%SZ', 'now')|0
video_segments|updated_at|TEXT|1|strftime('%Y-%m-%dT%H:%M:%SZ', 'now')|0
video_segments|prompt_hash|TEXT|0|-|0
)";

// Writes one line per column in the form of kGoldenSchema. Tables are sorted by name and columns
// by their position, so a column that moved within its table shows up as a difference.
std::string dump_columns(db::Connection& conn) {
  std::string out;
  auto stmt = conn.prepare(
      "SELECT m.name AS tbl, p.name, p.type, p.\"notnull\", p.dflt_value, p.pk "
      "FROM sqlite_schema m JOIN pragma_table_info(m.name) p "
      "WHERE m.type = 'table' AND m.name <> ? ORDER BY m.name, p.cid");
  // Fills the placeholder that excludes the ledger; its columns have a test of their own.
  stmt.bind_all(db::kLedgerTable);
  while (stmt.step()) {
    const auto row = stmt.row();
    // A column without a default gives "-", while one declared with DEFAULT NULL gives the text
    // NULL. That is why style_id reads "-" in characters and "NULL" in projects.
    out += row.text("tbl") + "|" + row.text("name") + "|" + row.text("type") + "|" +
           std::to_string(row.int64("notnull")) + "|" +
           row.optional_text("dflt_value").value_or("-") + "|" + std::to_string(row.int64("pk")) +
           "\n";
  }
  return out;
}

TEST(Schema, TablesAndColumnsInOrder) {
  TestWorkspace ws;
  auto conn = ws.pool().acquire();
  // The raw string begins with the line break after its opening bracket, so the dump gets one in
  // front as well.
  EXPECT_EQ("\n" + dump_columns(*conn), kGoldenSchema);
}

TEST(Schema, LedgerColumns) {
  TestWorkspace ws;
  auto conn = ws.pool().acquire();
  auto stmt = conn->prepare("SELECT name, \"notnull\", pk FROM pragma_table_info(?) ORDER BY cid");
  stmt.bind_all(db::kLedgerTable);
  std::string columns;
  // Each name is followed by "!" if the column is NOT NULL and "*" if it is in the primary key,
  // then a space. So "version* " is a key column without a NOT NULL of its own.
  while (stmt.step())
    columns += stmt.row().text("name") + (stmt.row().boolean("notnull") ? "!" : "") +
               (stmt.row().boolean("pk") ? "*" : "") + " ";
  EXPECT_EQ(columns, "version* description! installed_on! success! checksum! execution_time! ");
}

TEST(Schema, NamedIndexes) {
  TestWorkspace ws;
  auto conn = ws.pool().acquire();
  struct Index {
    std::string name, table, columns;
    bool unique, partial;
  };
  std::vector<Index> found;
  auto stmt = conn->prepare(
      "SELECT l.name, m.tbl_name, l.\"unique\", l.partial, "
      "(SELECT group_concat(coalesce(x.name, '<expr>') || CASE x.desc WHEN 1 THEN ' DESC' ELSE '' "
      "END, ',') FROM pragma_index_xinfo(l.name) x WHERE x.key = 1) AS columns "
      "FROM sqlite_schema m JOIN pragma_index_list(m.tbl_name) l ON l.name = m.name "
      "WHERE m.type = 'index' AND m.name LIKE 'ix\\_%' ESCAPE '\\' ORDER BY l.name");
  while (stmt.step()) {
    const auto row = stmt.row();
    // The values follow the member order of Index, since this is aggregate initialization; the two
    // flags at the end could be swapped without a compile error.
    found.push_back({row.text("name"), row.text("tbl_name"), row.text("columns"),
                     row.boolean("unique"), row.boolean("partial")});
  }
  // Sorted by index name, like the query. The flags are appended only when set, so an index that
  // turned unique or partial changes its line.
  const std::vector<std::string> expected = {
      "ix_audio_tracks_project_id audio_tracks project_id",
      "ix_character_images_character_id character_images character_id",
      "ix_image_project_outputs_project_created image_project_outputs project_id,created_at DESC",
      "ix_projects_replacement_clip projects <expr> unique partial",
      "ix_shot_images_shot_id shot_images shot_id",
      "ix_shots_project_id shots project_id",
      "ix_video_clips_project_id video_clips project_id",
      "ix_video_segments_project_id video_segments project_id",
  };
  std::vector<std::string> described;
  for (const auto& i : found)
    described.push_back(i.name + " " + i.table + " " + i.columns + (i.unique ? " unique" : "") +
                        (i.partial ? " partial" : ""));
  EXPECT_EQ(described, expected);
}

TEST(Schema, ReplacementClipIndexRefusesOnlyTheSameClip) {
  TestWorkspace ws;
  auto conn = ws.pool().acquire();
  // Passing std::nullopt stands for a project without a replacement draft.
  const auto insert = [&](std::string_view id, std::optional<std::string_view> draft) {
    conn->execute("INSERT INTO projects (id, name, replacement_draft) VALUES (?, 'p', ?)", id,
                  draft);
  };
  // Two projects without a draft, and then two whose drafts name no clip, must not collide with
  // each other.
  insert("a", std::nullopt);
  insert("b", std::nullopt);
  insert("c", R"({"step":1})");
  insert("d", R"({"step":2})");
  // Different clip ids are accepted side by side, so having a clip is not what the index refuses.
  insert("e", R"({"clip":{"id":"clip-1"}})");
  insert("f", R"({"clip":{"id":"clip-2"}})");
  // Same clip id as project e, but the rest of the draft differs. The refusal shows that the index
  // compares the clip id and not the whole text.
  EXPECT_THROW(insert("g", R"({"clip":{"id":"clip-1"},"other":true})"), db::Error);
}

TEST(Schema, CharacterKindCheck) {
  TestWorkspace ws;
  auto conn = ws.pool().acquire();
  // Names no kind, so the default 'person' has to satisfy the check too.
  conn->execute("INSERT INTO characters (id, name, appearance) VALUES ('a', 'n', 'x')");
  conn->execute(
      "INSERT INTO characters (id, name, appearance, kind) VALUES ('b', 'n', 'x', 'product')");
  // The id is new and the other values repeat accepted ones, which leaves the kind as the reason
  // for the error.
  EXPECT_THROW(conn->execute("INSERT INTO characters (id, name, appearance, kind) "
                             "VALUES ('c', 'n', 'x', 'robot')"),
               db::Error);
}

TEST(Schema, TimeStampDefaults) {
  TestWorkspace ws;
  auto conn = ws.pool().acquire();
  // None of the three inserts gives created_at, so the values read below come from the column
  // defaults.
  conn->execute("INSERT INTO projects (id, name) VALUES ('p', 'n')");
  conn->execute("INSERT INTO storyboard_settlements (request_id) VALUES ('r')");
  conn->execute(
      "INSERT INTO image_project_outputs (id, project_id, storage_key, prompt, aspect_ratio) "
      "VALUES ('o', 'p', 'k', 'x', '1:1')");
  // A function cannot be defined inside another one, so a static member of a local struct does the
  // job. It expects a row with a value: the optional is dereferenced without a test.
  struct Text {
    static std::string of(db::Connection& c, std::string_view sql) {
      auto stmt = c.prepare(sql);
      EXPECT_TRUE(stmt.step());
      return *stmt.row().optional_text_at(0);
    }
  };
  // In LIKE an underscore matches exactly one character, so these patterns fix the separators and
  // the length but not the digits. They are 20, 19 and 24 characters long.
  const auto seconds = "____-__-__T__:__:__Z";
  const auto plain = "____-__-__ __:__:__";
  const auto millis = "____-__-__T__:__:__.___Z";
  // The three tables use different defaults: ISO form with whole seconds, SQLite's plain datetime
  // form with a space and no zone letter, and ISO form with milliseconds. Code that reads or sorts
  // these columns has to expect the form of its own table.
  for (const auto& [sql, pattern] : {
           std::pair{"SELECT created_at FROM projects", seconds},
           std::pair{"SELECT created_at FROM storyboard_settlements", plain},
           std::pair{"SELECT created_at FROM image_project_outputs", millis},
       }) {
    SCOPED_TRACE(sql);
    const std::string value = Text::of(*conn, sql);
    auto like = conn->prepare("SELECT ? LIKE ? AND length(?) = length(?)");
    // Four placeholders take the value and the pattern twice, in the order LIKE and then length.
    like.bind_all(value, pattern, value, pattern);
    // Has to succeed before the row is read, hence ASSERT and not EXPECT.
    ASSERT_TRUE(like.step());
    EXPECT_EQ(like.row().int64_at(0), 1) << value;
  }
}

}  // namespace
}  // namespace kivo
