/*
 * Makes one picture for a shot and records it as the shot's selected image. The style, ratio,
 * project type and references are read from the database first, so a failed style, ratio or type
 * query throws before the image request is made. The answer is then written to storage, and only
 * after that does a row name the file. The project type decides how the prompt is built: video
 * prompts use the shot's prompt and character appearances, the others its content and style.
 */
#include "services/generation/shot_generation.hpp"

#include "db/or_app_error.hpp"
#include "db/pool.hpp"
#include "services/generation/image_prompts.hpp"
#include "services/generation/image_request.hpp"
#include "services/generation/shot_selection.hpp"
#include "support/error.hpp"

namespace kivo::generation {
namespace {

using db::models::Shot;

// Starts with a space because it is appended straight onto the finished prompt, and only for video
// projects.
constexpr std::string_view kPureVisualSentence =
    " 画面为纯视觉内容，不包含任何文字、字幕、对话框、标题或水印。";

// Reads the first column of a row and keeps NULL as nullopt, so a query_one result can tell a
// missing row from a NULL value.
struct TextColumn {
  std::optional<std::string> value;
  static TextColumn from_row(const db::Row& row) { return {row.optional_text_at(0)}; }
};

// Folds both cases into nullopt: no row found, and a row whose column is NULL. Callers that must
// tell them apart query TextColumn themselves, as style_prompt_for does.
std::optional<std::string> one_text(const db::Pool& pool, std::string_view failure_prefix,
                                    std::string_view sql, std::string_view id) {
  const auto found =
      db::or_app_error(failure_prefix, [&] { return pool.query_one<TextColumn>(sql, id); });
  return found ? found->value : std::nullopt;
}

// The shot's own style (whatever its status), its hint, the project's resolved prompt, then
// the project's style whatever its status.
std::optional<std::string> style_prompt_for(const db::Pool& pool, const Shot& shot,
                                            const GenParams& options) {
  if (shot.style_id) {
    const auto found = db::or_app_error("查询分镜画风失败: ", [&] {
      return pool.query_one<TextColumn>("SELECT prompt FROM styles WHERE id = ?", *shot.style_id);
    });
    // A style row that exists ends the search even when its prompt is NULL. Only a style_id that
    // matches no row falls through to the hint.
    if (found)
      return found->value;
  }
  if (shot.style_hint && !shot.style_hint->empty())
    return shot.style_hint;
  // Unlike the hint, an empty string here counts as an answer and stops the project query below.
  if (options.project_style_prompt)
    return options.project_style_prompt;
  return one_text(
      pool, "查询项目画风失败: ",
      "SELECT s.prompt FROM styles s JOIN projects p ON p.style_id = s.id WHERE p.id = ?",
      shot.project_id);
}

std::string aspect_ratio_for(const db::Pool& pool, const Shot& shot, const GenParams& options) {
  if (options.aspect_ratio && !options.aspect_ratio->empty())
    return *options.aspect_ratio;
  const auto project_ratio =
      one_text(pool, "查询项目比例失败: ", "SELECT aspect_ratio FROM projects WHERE id = ?",
               shot.project_id);
  if (project_ratio && !project_ratio->empty())
    return *project_ratio;
  return std::string(providers::kDefaultAspectRatio);
}

// A missing project or a NULL type counts as "comic", so generate_for_shot takes its video branch
// only for the exact text "video".
std::string project_type_of(const db::Pool& pool, const Shot& shot) {
  return one_text(pool, "查询项目类型失败: ", "SELECT type FROM projects WHERE id = ?",
                  shot.project_id)
      .value_or("comic");
}

std::vector<std::string> character_appearances(const db::Pool& pool, const Shot& shot) {
  const auto rows = db::or_app_error("查询分镜角色失败: ", [&] {
    return pool.query<TextColumn>(
        "SELECT c.appearance FROM characters c JOIN shot_characters sc ON sc.character_id = c.id "
        "WHERE sc.shot_id = ? ORDER BY c.name",
        shot.id);
  });
  std::vector<std::string> appearances;
  appearances.reserve(rows.size());
  // A NULL appearance becomes an empty string, so the list keeps one entry per row, in name order.
  for (const auto& row : rows)
    appearances.push_back(row.value.value_or(""));
  return appearances;
}

// References are a help, not a requirement: the picture is still made without them.
std::vector<std::string> reference_urls_for(const db::Pool& pool,
                                            const std::filesystem::path& storage_dir,
                                            const Shot& shot) {
  std::vector<CharacterReference> references;
  // A failed lookup gives an empty list, and reference_data_urls leaves out unreadable files, so
  // neither stops the generation.
  try {
    references = character_reference_images(pool, shot.id);
  } catch (const AppError&) {
    return {};
  }
  return reference_data_urls(storage_dir, references);
}

json image_params(const std::string& aspect_ratio, std::vector<std::string> reference_urls,
                  const GenParams& options, const json& picture_params) {
  json params = json::object();
  params["aspect_ratio"] = aspect_ratio;
  params["reference_images"] = std::move(reference_urls);
  if (options.seed)
    params["seed"] = *options.seed;
  if (options.reference_strength)
    params["ref_strength"] = *options.reference_strength;
  // Copied last, so a key the picture's own parameters share with those above wins: an
  // "aspect_ratio" among them replaces the requested one.
  for (const auto& [key, value] : picture_params.items())
    params[key] = value;
  return params;
}

}  // namespace

db::models::ShotImage generate_for_shot(const db::Pool& pool,
                                        const std::filesystem::path& storage_dir, const Shot& shot,
                                        const std::optional<std::string>& token,
                                        const GenParams& options) {
  const auto style_prompt = style_prompt_for(pool, shot, options);
  const std::string aspect_ratio = aspect_ratio_for(pool, shot, options);
  const bool is_video = project_type_of(pool, shot) == "video";

  std::string prompt = is_video ? build_shot_prompt(shot.prompt, shot.content,
                                                    character_appearances(pool, shot), style_prompt)
                                : build_comic_shot_prompt(shot.content, style_prompt);
  providers::ImageGenParams request;
  // Comic shots send reference pictures too, although their prompt carries no appearances.
  request.reference_images = reference_urls_for(pool, storage_dir, shot);
  if (is_video)
    prompt += kPureVisualSentence;
  request.aspect_ratio = aspect_ratio;
  request.kind = providers::image_kind::Generate{};

  const providers::GeneratedImage picture = generate_image(token, prompt, request);
  // The reference list is moved into the recorded params, which is possible only now that
  // generate_image has used the request. If saving the file throws, no row has been written yet.
  NewSelectedImage image{
      .shot_id = shot.id,
      .storage_key = save_image_file(storage_dir, picture.bytes, picture.extension),
      .prompt = prompt,
      .params = image_params(aspect_ratio, std::move(request.reference_images), options,
                             picture.parameters),
      .shot_status = "generated",
  };
  return insert_selected_image(pool, storage_dir, image,
                               {.insert_failed = "写入生成图失败: ",
                                .commit_failed = "提交生图失败: ",
                                .read_failed = "读取生成图失败: "});
}

}  // namespace kivo::generation
