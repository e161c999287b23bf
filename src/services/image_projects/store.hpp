#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/models/project.hpp"
#include "services/image_projects/records.hpp"
#include "state/workspace.hpp"
#include "support/ids.hpp"

namespace kivo::db {
class Pool;
}

namespace kivo::image_projects {

// The eight ratios an image project accepts, compared as exact text.
bool is_accepted_aspect_ratio(std::string_view ratio);

// The id as a UUID; AppError "图片项目不存在" (not_found) for any other text.
Uuid parse_project_id(std::string_view project_id);

// The project row when it is an image project. AppError "项目不存在" or "图片项目不存在"
// (not_found), "查询项目失败: …".
db::models::Project image_project(const db::Pool& pool, const std::string& project_id);

// The stored reference data URLs in position order. AppError "读取参考图失败：…".
std::vector<std::string> reference_sources(const db::Pool& pool, const std::string& project_id);

// 16 lower-case hex digits that change whenever the list changes.
std::string reference_revision(const std::vector<std::string>& sources);

// AppError "stale_image_references" unless the list's revision is exactly the client's.
void check_reference_revision(const std::vector<std::string>& sources,
                              std::string_view client_version);

// Checks the draft and stores it in the project row with a new millisecond stamp. AppError
// "请填写项目名称", "生图指令最多支持 8000 字", "请选择有效的图片比例", "保存图片项目失败：…",
// or "图片项目不存在" (not_found) when no image project has the id.
void write_draft(const db::Pool& pool, const std::string& project_id,
                 const ImageProjectDraft& draft);

// The draft, the references with their revision, the outputs newest first, and whether a
// generation or a reference save holds the project right now.
ImageProjectView get_image_project(const Workspace& workspace, const std::string& project_id);

// Replaces the references under the project lock, refusing a stale revision. The stored list
// with its new revision.
ImageProjectReferences save_image_project_references(const Workspace& workspace,
                                                     const std::string& project_id,
                                                     const std::vector<std::string>& sources,
                                                     std::string_view reference_version);

// Deletes the project's rows, then its output files, refusing while a generation or a
// reference save holds it. The lock file stays.
void delete_project(const Workspace& workspace, const std::string& project_id);

}  // namespace kivo::image_projects
