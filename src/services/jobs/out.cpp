/*
 * Shapes job records into the JSON that pages receive. to_out and started_out wrap a Job in a type
 * derived from it, and that type's to_json selects the keys.
 */
#include "services/jobs/out.hpp"

namespace kivo::jobs {
namespace {

ojson result_json(const JobResult& result) {
  ojson out = ojson::object();
  out["status"] = result.status;
  // Absent optionals leave their key out instead of writing null.
  if (result.image_url)
    out["image_url"] = *result.image_url;
  if (result.error)
    out["error"] = *result.error;
  return out;
}

}  // namespace

ojson JobOut::to_json() const {
  ojson out = ojson::object();
  out["id"] = id;
  out["type"] = type;
  out["status"] = status;
  out["total"] = total;
  out["done"] = done;
  out["failed"] = failed;
  ojson items = ojson::object();
  // The map iterates in text order, so group "10" comes before "2".
  for (const auto& [key, result] : results)
    items[key] = result_json(result);
  out["results"] = std::move(items);
  out["error"] = or_null(error);
  out["created_at"] = created_at;
  if (group_index)
    out["group_index"] = *group_index;
  if (!target_shot_ids.empty())
    out["target_shot_ids"] = target_shot_ids;
  return out;
}

ojson BatchStartedOut::to_json() const {
  ojson out = ojson::object();
  out["id"] = id;
  out["type"] = type;
  out["status"] = status;
  out["total"] = total;
  out["project_id"] = project_id;
  if (group_index)
    out["group_index"] = *group_index;
  return out;
}

JobOut to_out(const Job& job) {
  // Initializes the Job base with a copy, so the reply does not follow later changes to the job.
  return {job};
}

BatchStartedOut started_out(const Job& job) {
  return {job};
}

}  // namespace kivo::jobs
