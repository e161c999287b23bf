/*
 * Converts image project records between database rows, in-memory structs and the JSON sent to the
 * page. An output enters through from_row, and a view nests the JSON of its draft, references and
 * outputs. The key names written here are the page's contract, so renaming one changes the reply.
 */
#include "services/image_projects/records.hpp"

#include "services/image_projects/store.hpp"

namespace kivo::image_projects {

ojson ImageProjectDraft::to_json() const {
  ojson out = ojson::object();
  out["name"] = name;
  out["prompt"] = prompt;
  out["aspect_ratio"] = aspect_ratio;
  return out;
}

ImageProjectReferences ImageProjectReferences::of(std::vector<std::string> sources) {
  // The revision must be computed before sources is moved into the result, or it would describe an
  // emptied list.
  std::string version = reference_revision(sources);
  return {std::move(sources), std::move(version)};
}

ojson ImageProjectReferences::to_json() const {
  ojson out = ojson::object();
  out["sources"] = sources;
  out["version"] = version;
  return out;
}

ImageProjectOutput ImageProjectOutput::from_row(const db::Row& row) {
  // Values fill the struct by position and all are strings, so this order must follow the field
  // declarations; a swap would still compile.
  return {row.text("id"), row.text("storage_key"), row.text("prompt"), row.text("aspect_ratio"),
          row.text("created_at")};
}

ojson ImageProjectOutput::to_json() const {
  ojson out = ojson::object();
  out["id"] = id;
  out["storage_key"] = storage_key;
  out["prompt"] = prompt;
  out["aspect_ratio"] = aspect_ratio;
  out["created_at"] = created_at;
  return out;
}

ojson ImageProjectView::to_json() const {
  ojson listed = ojson::array();
  for (const ImageProjectOutput& output : outputs)
    listed.push_back(output.to_json());
  ojson out = ojson::object();
  out["draft"] = draft.to_json();
  out["references"] = references.to_json();
  out["outputs"] = std::move(listed);
  out["busy"] = busy;
  return out;
}

}  // namespace kivo::image_projects
