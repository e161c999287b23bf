#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "db/models/shot.hpp"
#include "providers/llm_provider.hpp"

namespace kivo::video::rewrite {

// A phrase of the system message that tells a rewrite request apart from other chats.
inline constexpr std::string_view kRewriteRolePhrase = "视频分镜脚本编辑";

// The system message with every rule of the rewrite, then the act's shots numbered from 1.
std::vector<providers::Message> messages(std::span<const db::models::Shot> act);

}  // namespace kivo::video::rewrite
