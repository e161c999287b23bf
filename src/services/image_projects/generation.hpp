#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "providers/image_provider.hpp"
#include "services/image_projects/records.hpp"
#include "state/workspace.hpp"

namespace kivo::image_projects {

// Makes one image of the project under its lock: saves the draft, asks the cloud service (never
// the offline placeholder), stores the file and records it as the newest output and the cover.
// Every check runs before the request; the draft stays saved whatever happens after it.
ImageProjectOutput generate_project_image(const Workspace& workspace, const std::string& project_id,
                                          const ImageProjectDraft& draft,
                                          std::string_view reference_version,
                                          const std::optional<std::string>& token);

// Stores the picture and records it as the project's newest output and cover, in one
// transaction; the file goes again when the rows cannot be written.
ImageProjectOutput save_output(const Workspace& workspace, const std::string& project_id,
                               const std::string& prompt, const std::string& aspect_ratio,
                               const providers::GeneratedImage& picture);

}  // namespace kivo::image_projects
