#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "services/replacement/draft/draft.hpp"
#include "state/workspace.hpp"
#include "support/error.hpp"

namespace kivo::db {
class Error;
class Pool;
}  // namespace kivo::db

namespace kivo::replacement {

// The AppError of every failed draft read or write; the cause goes to the log only.
AppError draft_error(const db::Error& cause);

// An id text of the feature as a UUID; "task missing" when it is none.
Uuid parse_uuid(std::string_view text);

// The stored draft text of a replacement project, none while it has no draft.
std::optional<std::string> load_draft_json(const db::Pool& pool, const std::string& project_id);

// The stored text as a draft, its legacy person moved into the people list.
std::optional<ProjectDraft> decode_draft(const std::optional<std::string>& text);

// What a save writes beside the draft.
struct DraftFields {
  std::string text;  // compact JSON
  std::string status;
  std::optional<std::string> cover_storage_key;  // "{clip id}_cover.jpg" when the cover exists
};
DraftFields draft_fields(const Workspace& workspace, const ProjectDraft& draft);

// The draft's batch when it has the given id.
const ReplacementBatch& load_batch(const ProjectDraft& draft, std::string_view batch_id);

}  // namespace kivo::replacement
