/*
 * Converts a project draft between its typed form and JSON. Reading goes from the top down:
 * draft_from_json wraps the object in an ObjectReader and hands nested values to the function for
 * their record, and the first value that does not fit fails the whole draft. Writing mirrors this
 * through the to_json overloads. An optional field is written either as null or not at all, and
 * since the readers take both as none, it survives a round trip.
 */
#include "services/replacement/draft/draft.hpp"

#include "services/replacement/draft/json.hpp"

namespace kivo::replacement {
namespace {

// The key must be present and hold an array. Entries keep their order, one unreadable entry fails
// the whole list, and an empty array gives an empty vector.
template <class T, class Read>
std::vector<T> list_of(const ObjectReader& reader, std::string_view key, Read read) {
  std::vector<T> out;
  const json& list = reader.required(key);
  if (!list.is_array())
    reader.refuse(key, "expected an array");
  for (const json& entry : list)
    out.push_back(read(entry));
  return out;
}

// Absent and null both give none, but a value that is present must be readable: an exception from
// the record's reader passes through and is not turned into none.
template <class T, class Read>
std::optional<T> optional_record(const ObjectReader& reader, std::string_view key, Read read) {
  const json* value = reader.optional(key);
  if (value == nullptr)
    return std::nullopt;
  return read(*value);
}

ReplacementPerson person_from_json(const json& value) {
  const ObjectReader reader(value, "person");
  // The values are matched to members by position, so they must follow the order in which the
  // struct declares them. The same holds for the records below.
  return {reader.optional_uuid("id"), reader.text("name"), reader.optional_text("characterId")};
}

Submission submission_from_json(const json& value) {
  const ObjectReader reader(value, "submission");
  return {reader.uuid("id"), reader.u32("duration"), reader.u32("price"),
          reader.optional_flag("matchSourceDuration")};
}

ProjectTask task_from_json(const json& value) {
  const ObjectReader reader(value, "task");
  return {reader.uuid("id"),
          reader.text("status"),
          reader.optional_text("error"),
          reader.optional_flag("matchSourceDuration"),
          reader.optional_flag("localResult"),
          reader.optional_u32("resultFrames")};
}

ReplacementSegment segment_from_json(const json& value) {
  const ObjectReader reader(value, "segment");
  return {reader.u32("start"),
          reader.u32("end"),
          optional_record<Submission>(reader, "request", submission_from_json),
          optional_record<ProjectTask>(reader, "task", task_from_json),
          reader.optional_uuid("cachedTask"),
          reader.optional_text("error")};
}

ReplacementBatch batch_from_json(const json& value) {
  const ObjectReader reader(value, "batch");
  ReplacementBatch batch{reader.uuid("id"),
                         list_of<ReplacementSegment>(reader, "segments", segment_from_json)};
  // Drafts without "paused" keep the default, false. Because find is used and not optional, an
  // explicit null is refused here.
  if (const json* paused = reader.find("paused")) {
    if (!paused->is_boolean())
      reader.refuse("paused", "expected a boolean");
    batch.paused = paused->get<bool>();
  }
  return batch;
}

ojson uuid_or_null(const std::optional<Uuid>& id) {
  return id ? ojson(id->hyphenated()) : ojson(nullptr);
}

ojson to_json(const Submission& submission) {
  ojson out{{"id", submission.id.hyphenated()},
            {"duration", submission.duration},
            {"price", submission.price}};
  // Left out when unset, so that reading the text back gives none again and not false.
  if (submission.match_source_duration)
    out["matchSourceDuration"] = *submission.match_source_duration;
  return out;
}

ojson to_json(const ProjectTask& task) {
  ojson out{{"id", task.id.hyphenated()}, {"status", task.status}, {"error", or_null(task.error)}};
  if (task.match_source_duration)
    out["matchSourceDuration"] = *task.match_source_duration;
  if (task.local_result)
    out["localResult"] = *task.local_result;
  if (task.result_frames)
    out["resultFrames"] = *task.result_frames;
  return out;
}

// The overloads for Submission and ProjectTask must stay above this template: ordinary lookup sees
// only what is declared before it, and argument-dependent lookup does not search the unnamed
// namespace.
template <class T>
ojson record_or_null(const std::optional<T>& record) {
  return record ? to_json(*record) : ojson(nullptr);
}

ojson to_json(const ReplacementSegment& segment) {
  return ojson{{"start", segment.start},
               {"end", segment.end},
               {"request", record_or_null(segment.request)},
               {"task", record_or_null(segment.task)},
               {"cachedTask", uuid_or_null(segment.cached_task)},
               {"error", or_null(segment.error)}};
}

ojson to_json(const ReplacementBatch& batch) {
  // Starting from an array and not a default value makes a batch without segments come out as []
  // and not as null, which list_of would refuse.
  ojson segments = ojson::array();
  for (const ReplacementSegment& segment : batch.segments)
    segments.push_back(to_json(segment));
  return ojson{
      {"id", batch.id.hyphenated()}, {"segments", std::move(segments)}, {"paused", batch.paused}};
}

}  // namespace

void ProjectDraft::import_legacy_person() {
  // The exchange clears the old field in either case, so a second call changes nothing. With an
  // empty list, a person "A" becomes one entry named "A" that has neither id nor character id.
  std::optional<std::string> legacy = std::exchange(person, std::nullopt);
  if (legacy && people.empty())
    people.push_back({std::nullopt, std::move(*legacy), std::nullopt});
}

ProjectDraft draft_from_json(const json& value) {
  const ObjectReader reader(value, "draft");
  ProjectDraft draft;
  draft.clip = imported_clip_from_json(reader.required("clip"));
  draft.shots = shots_from_json(reader.required("shots"));
  // Drafts without "people" get an empty list. A key that is present must hold an array, so null
  // is refused.
  if (reader.find("people") != nullptr)
    draft.people = list_of<ReplacementPerson>(reader, "people", person_from_json);
  draft.person = reader.optional_text("person");
  draft.depth_version = reader.optional_uuid("depthVersion");
  draft.duration = reader.u32("duration");
  draft.submission = optional_record<Submission>(reader, "submission", submission_from_json);
  draft.task = optional_record<ProjectTask>(reader, "task", task_from_json);
  draft.batch = optional_record<ReplacementBatch>(reader, "batch", batch_from_json);
  return draft;
}

ojson to_json(const ReplacementPerson& person) {
  return ojson{{"id", uuid_or_null(person.id)},
               {"name", person.name},
               {"characterId", or_null(person.character_id)}};
}

ojson to_json(const ProjectDraft& draft) {
  ojson people = ojson::array();
  for (const ReplacementPerson& person : draft.people)
    people.push_back(to_json(person));
  ojson out{{"clip", to_json(draft.clip)},
            {"shots", to_json(draft.shots)},
            {"people", std::move(people)}};
  // The old single person is written only while it is still set; after import_legacy_person the
  // key disappears from the output.
  if (draft.person)
    out["person"] = *draft.person;
  out["depthVersion"] = uuid_or_null(draft.depth_version);
  out["duration"] = draft.duration;
  out["submission"] = record_or_null(draft.submission);
  out["task"] = record_or_null(draft.task);
  // Unlike the submission and the task, which appear as null when unset, a missing batch leaves no
  // key behind.
  if (draft.batch)
    out["batch"] = to_json(*draft.batch);
  return out;
}

}  // namespace kivo::replacement
