#pragma once

#include <string>
#include <vector>

#include "db/row.hpp"
#include "support/json.hpp"

namespace kivo::image_projects {

// What the page shows of an image project and sends with every save and generation. The name,
// the prompt and the ratio live in the project row's name, script and aspect_ratio.
struct ImageProjectDraft {
  std::string name;
  std::string prompt;
  std::string aspect_ratio;

  ojson to_json() const;
};

// The stored reference data URLs in position order, with the revision the page must send back.
struct ImageProjectReferences {
  std::vector<std::string> sources;
  std::string version;

  // The list with its revision.
  static ImageProjectReferences of(std::vector<std::string> sources);
  ojson to_json() const;
};

// One generated image of the project, as stored.
struct ImageProjectOutput {
  std::string id;
  std::string storage_key;
  std::string prompt;
  std::string aspect_ratio;
  std::string created_at;

  static ImageProjectOutput from_row(const db::Row& row);
  ojson to_json() const;
};

struct ImageProjectView {
  ImageProjectDraft draft;
  ImageProjectReferences references;
  std::vector<ImageProjectOutput> outputs;  // newest first
  bool busy = false;

  ojson to_json() const;
};

}  // namespace kivo::image_projects
