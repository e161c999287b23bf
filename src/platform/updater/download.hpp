#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "platform/updater/minisign.hpp"

namespace kivo::platform::updater {

// Fetches the address into a new file (0600), hashing it with BLAKE2b-512 as it arrives, and
// gives the digest. Refused: a status other than 200, more than `max_bytes`, a transport failure.
std::expected<minisign::Digest, std::string> download_file(const std::string& url,
                                                           const std::filesystem::path& file,
                                                           std::uint64_t max_bytes,
                                                           std::chrono::milliseconds timeout);

// Whether updates may come from the address: HTTPS, or plain HTTP to this machine (the local
// stand-in of the service).
bool is_update_address(std::string_view url);

}  // namespace kivo::platform::updater
