#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "services/replacement/draft/draft.hpp"
#include "state/workspace.hpp"
#include "support/error.hpp"

namespace kivo::replacement {

// Files of a clip folder.
inline constexpr std::string_view kSourceFile = "source.mp4";
inline constexpr std::string_view kClipFile = "clip.json";
inline constexpr std::string_view kCoverFile = "cover.jpg";
inline constexpr std::string_view kSelectionFile = "selection.json";
inline constexpr std::string_view kDepthFile = "depth.mp4";
inline constexpr std::string_view kDepthMiniFile = "depth-mini.mp4";
inline constexpr std::string_view kTrackPositionsFile = "track-positions.json";
inline constexpr std::string_view kLegacyPersonPhoto = "person.jpg";
inline constexpr std::string_view kResultFile = "result.mp4";
inline constexpr std::string_view kResultMarkerFile = "result-task";
inline constexpr std::string_view kCloudResultFile = "cloud-result.mp4";
inline constexpr std::string_view kResultWorkingFile = "result-working.mp4";
// Files of a batch folder.
inline constexpr std::string_view kJoinListFile = "concat.txt";

// "person-{id}.jpg", or "person.jpg" for the legacy person without an id.
std::string person_photo_name(const ReplacementPerson& person);
// "batch-{id}" inside the clip folder.
std::string batch_folder_name(const Uuid& batch_id);
// "result-{id}.mp4": a film assembled from a batch, in the clip folder.
std::string film_name(const Uuid& result_id);
// "part-{task id}-v2.mp4": one segment's result, in the batch folder.
std::string piece_name(const Uuid& task_id);
// "source-{start}-v2.mp4": the reference's own picture of a segment, in the batch folder.
std::string filler_name(std::uint32_t start);

// The one error of a failed file operation of the feature; only the log carries the cause.
AppError io_error(const std::error_code& cause);

// The folder of a clip: the canonical form of its id inside the video-replacement folder.
std::filesystem::path clip_folder(const Workspace& workspace, const Uuid& clip_id);
// The clip folder of an id text, which must hold "clip.json".
std::filesystem::path draft_dir(const Workspace& workspace, std::string_view clip_id);

// The folder's "clip.json" as a Clip.
Clip read_clip(const std::filesystem::path& folder);

// The folder's "clip.json" as an ImportedClip, vouched to be this clip's and to have its
// "source.mp4".
ImportedClip load_imported_clip(const Workspace& workspace, std::string_view clip_id);

// Whether the last depth render's "selection.json" fits a draft with this many people.
bool has_clean_preview(const std::filesystem::path& folder, std::size_t person_count);

// Makes the draft agree with the clip folder before a page sees it: a single person whose
// photo is gone is dropped (unless a submission holds the people), an absent or outdated depth
// reference is forgotten. Writes nothing; answers whether the clip's source is there.
bool restore_clip_files(const Workspace& workspace, ProjectDraft& draft);

// Removes the clip folder with everything in it. Never fails: an id that is no UUID is
// ignored and a failed removal is only logged.
void remove_clip(const Workspace& workspace, std::string_view clip_id);

// Removes the clip folder unless some project's draft still names the clip.
void discard_unused_clip(const Workspace& workspace, std::string_view clip_id);

}  // namespace kivo::replacement
