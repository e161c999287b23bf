#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "support/error.hpp"

namespace kivo::workspace {

// The error of any file operation of opening a workspace; the cause is only logged.
AppError workspace_io_error(const std::error_code& error);

// A small text file, trimmed at both ends; none when it does not exist.
std::optional<std::string> read_setting(const std::filesystem::path& file);

// Makes `user_id` the owner of the legacy workspace unless someone else already is. A hard
// link makes the claim atomic: of two accounts claiming at once exactly one wins.
bool claim_legacy(const std::filesystem::path& owner_file, const std::string& user_id);

}  // namespace kivo::workspace
