/*
 * Lets tests of the shot services work on a bare test workspace, without commands or a session.
 * workspace_of wraps its database and folders into the handle the services take, and CharacterRows
 * inserts characters, their images and their bindings to shots directly.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "db/pool.hpp"
#include "state/workspace.hpp"
#include "support/ids.hpp"
#include "testkit/test_workspace.hpp"

namespace kivo::testkit {

// The workspace handle the shot services take, over a test workspace's database and storage.
inline Workspace workspace_of(TestWorkspace& test) {
  // The export and replacement folders are only named here, not created. The owner is random on
  // each call, so two handles over one test workspace have different owners.
  return Workspace{.storage_dir = test.storage(),
                   .export_dir = test.root() / "exports",
                   .video_replacement_dir = test.root() / "video-replacement",
                   .pool = std::make_shared<db::Pool>(test.pool()),
                   .owner = Uuid::random_v4()};
}

// Characters and their bindings written straight into the database.
class CharacterRows {
 public:
  // Keeps a reference, so the pool must outlive this object.
  explicit CharacterRows(const db::Pool& pool) : pool_(pool) {}

  std::string character(const std::string& name, std::optional<std::string> voice = std::nullopt,
                        const std::string& kind = "person", const std::string& status = "active") {
    const std::string id = new_id();
    pool_.execute(
        "INSERT INTO characters (id, name, appearance, kind, voice_id, status) "
        "VALUES (?, ?, '', ?, ?, ?)",
        id, name, kind, voice, status);
    return id;
  }
  // The voice id follows from the name: "Ana" gets "voice-Ana".
  std::string voiced(const std::string& name) { return character(name, "voice-" + name); }
  // Leaves the flags of the character's other images alone, so the caller decides how many are
  // primary.
  void image(const std::string& character_id, const std::string& key, bool primary,
             const std::string& created_at) {
    pool_.execute(
        "INSERT INTO character_images (id, character_id, storage_key, is_primary, created_at) "
        "VALUES (?, ?, ?, ?, ?)",
        new_id(), character_id, key, primary, created_at);
  }
  void bind(const std::string& shot_id, const std::string& character_id) {
    pool_.execute("INSERT INTO shot_characters (shot_id, character_id) VALUES (?, ?)", shot_id,
                  character_id);
  }

 private:
  const db::Pool& pool_;
};

}  // namespace kivo::testkit
