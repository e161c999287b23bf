#pragma once

#include <optional>
#include <string>

#include "state/workspace.hpp"
#include "support/json.hpp"

namespace kivo::runtime {
class Platform;
}

namespace kivo::exports {

// What a comic export answers: the name the user will see and the temporary file's bare name
// in the export folder, handed back unchanged to save_export_file.
struct ExportOut {
  std::string filename;
  std::string temp_path;

  ojson to_json() const;
};

ExportOut export_comic_strip(const Workspace& workspace, const std::string& project_id,
                             const std::string& mode);
ExportOut export_zip(const Workspace& workspace, const std::string& project_id);
std::optional<std::string> save_export_file(const Workspace& workspace, runtime::Platform& platform,
                                            const std::string& filename,
                                            const std::string& temp_path);
std::optional<std::string> export_project_image(const Workspace& workspace,
                                                runtime::Platform& platform,
                                                const std::string& project_id,
                                                const std::string& output_id);

}  // namespace kivo::exports
