#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/models/shot.hpp"

namespace kivo::video::rewrite {

struct RewrittenAudio {
  std::string sfx;
  std::string dialogue;

  bool operator==(const RewrittenAudio&) const = default;
};

struct RewrittenShot {
  std::uint64_t shot_no = 0;
  std::string scene;
  std::string mood;
  std::string shot_size;
  std::string camera;
  std::string visual;
  RewrittenAudio audio;

  bool operator==(const RewrittenShot&) const = default;
};

// Reads the model's answer strictly: the exact members at every level (a "bgm" or "BGM" beside
// the sound is accepted and ignored), the expected number of shots numbered 1, 2, … with their
// texts filled, bilingual shot sizes and camera moves, and every dialogue line labelled with its
// speaker. A fenced answer is read too. Throws AppError (llm_provider_error).
std::vector<RewrittenShot> parse(std::string_view answer, std::size_t expected_count);

// "中文 (English)": a Chinese name before the last opening bracket, a Latin letter inside, and
// the matching closing bracket at the very end, both ASCII or both full-width.
bool has_bilingual_term(std::string_view text);

// The time of day after a scene's last "｜" or "|" (e.g. "次日黎明"), when it ends in one of
// the known words and a place stands before it.
std::optional<std::string> scene_period(std::string_view scene);

// Each shot whose scene had a time of day must keep it word for word. Throws AppError.
void check_periods(std::span<const db::models::Shot> before, std::span<const RewrittenShot> after);

}  // namespace kivo::video::rewrite
