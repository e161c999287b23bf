/*
 * Decides whether a group of shots may be rewritten, judging by its newest video segment and that
 * segment's error text. The segment's status, its shots and its error must all fit, and one
 * message answers every refusal. The check only reads, so it can be repeated: once when a job is
 * prepared and again just before the model is asked.
 */
#include "services/video/rewrite/gate.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <optional>

#include "db/models/video_segment.hpp"
#include "db/or_app_error.hpp"
#include "support/error.hpp"
#include "support/json.hpp"

namespace kivo::video::rewrite {
namespace {

// Bytes that are not valid UTF-8 become replacement characters instead of raising an error.
std::string to_lower_unicode(std::string_view text) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  // The root locale, so the result never depends on the user's language settings.
  unicode.toLower(icu::Locale::getRoot());
  std::string lowered;
  unicode.toUTF8String(lowered);
  return lowered;
}

// The stored ids are the text of a JSON array. Order counts: ["a","b"] does not cover b, a. Text
// that is not such an array covers nothing.
bool covers_exactly(const std::string& stored_ids, const std::vector<std::string>& shot_ids) {
  const auto parsed = parse_json(stored_ids);
  if (!parsed || !parsed->is_array() || parsed->size() != shot_ids.size())
    return false;
  for (std::size_t i = 0; i < shot_ids.size(); ++i) {
    const json& id = (*parsed)[i];
    if (!id.is_string() || id.get_ref<const std::string&>() != shot_ids[i])
      return false;
  }
  return true;
}

}  // namespace

bool is_moderation_error(std::string_view error) {
  const std::string lowered = to_lower_unicode(error);
  // Phrases sought in the lowered text must themselves be in lower case, hence "任务id", which also
  // finds "任务ID".
  return lowered.find("outputvideosensitivecontentdetected") != std::string::npos ||
         lowered.find("sensitive information") != std::string::npos ||
         error.find("生成的视频可能包含敏感信息") != std::string_view::npos ||
         lowered.find("任务处理失败，请稍后重试；如持续失败，请联系客服并提供任务id") !=
             std::string::npos;
}

void ensure_latest_moderation_failure(db::Connection& conn, std::string_view project_id,
                                      std::int64_t group_index,
                                      const std::vector<std::string>& shot_ids) {
  std::optional<db::models::VideoSegment> latest;
  db::or_app_error(db::message_only("读取失败视频信息失败"), [&] {
    // Only the newest row is read, so an older refusal does not count once a later attempt exists.
    latest = conn.query_one<db::models::VideoSegment>(
        "SELECT * FROM video_segments WHERE project_id = ? AND group_index = ? "
        "ORDER BY created_at DESC LIMIT 1",
        project_id, group_index);
  });
  const bool refused = latest && (latest->status == "failed" || latest->status == "done") &&
                       covers_exactly(latest->shot_ids, shot_ids) && latest->error &&
                       is_moderation_error(*latest->error);
  if (!refused)
    throw AppError::error("仅最近一次生成因敏感信息未通过内容审核的分段支持此操作");
}

}  // namespace kivo::video::rewrite
