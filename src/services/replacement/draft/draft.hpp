#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "services/replacement/draft/records.hpp"
#include "support/ids.hpp"
#include "support/json.hpp"

namespace kivo::replacement {

struct ReplacementPerson {
  std::optional<Uuid> id;  // names the photo "person-{id}.jpg"; none only for the legacy person
  std::string name;
  std::optional<std::string> character_id;

  bool operator==(const ReplacementPerson&) const = default;
};

// The terms the user confirmed for one cloud run; the price is in fen.
struct Submission {
  Uuid id;
  std::uint32_t duration = 0;
  std::uint32_t price = 0;
  std::optional<bool> match_source_duration;

  bool operator==(const Submission&) const = default;
};

struct ProjectTask {
  Uuid id;
  std::string status;
  std::optional<std::string> error;
  std::optional<bool> match_source_duration;
  std::optional<bool> local_result;
  std::optional<std::uint32_t> result_frames;

  bool operator==(const ProjectTask&) const = default;
};

struct ReplacementSegment {
  std::uint32_t start = 0;
  std::uint32_t end = 0;              // exclusive
  std::optional<Submission> request;  // none for a segment in which nobody is marked
  std::optional<ProjectTask> task;
  std::optional<Uuid> cached_task;
  std::optional<std::string> error;

  bool operator==(const ReplacementSegment&) const = default;
};

struct ReplacementBatch {
  Uuid id;
  std::vector<ReplacementSegment> segments;
  bool paused = false;

  bool operator==(const ReplacementBatch&) const = default;
};

// The whole editable state of a replacement project.
struct ProjectDraft {
  ImportedClip clip;
  std::vector<ShotSelection> shots;
  std::vector<ReplacementPerson> people;
  std::optional<std::string> person;  // the single person of older drafts
  std::optional<Uuid> depth_version;
  std::uint32_t duration = 0;
  std::optional<Submission> submission;
  std::optional<ProjectTask> task;
  std::optional<ReplacementBatch> batch;

  // Moves the legacy single person into `people` when that list is empty, else drops it.
  void import_legacy_person();

  bool operator==(const ProjectDraft&) const = default;
};

// Reads the draft's JSON form as it is stored and sent, legacy person untouched. Throws
// UnreadableRecord.
ProjectDraft draft_from_json(const json& value);
// The written form: keys in their fixed order, optional keys null or left out as the record
// says.
ojson to_json(const ProjectDraft& draft);
ojson to_json(const ReplacementPerson& person);

}  // namespace kivo::replacement
