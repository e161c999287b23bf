#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "support/settings.hpp"

// The local model's files against the SHA-256 digests recorded when the program was built, so
// code that was changed after the build is never run.
namespace kivo::replacement {

using ModelDigests = Settings::Replacement::ModelDigests;

// What the build recorded: the shipped worker.py and each file of the runtime archive.
const ModelDigests& shipped_digests();

// The digests in force: a test's model's when the settings name one, else the shipped ones.
const ModelDigests& expected_digests();

// Whether the file, links followed, has the digest.
bool file_matches(const std::filesystem::path& file, std::string_view digest);

// Whether the runtime folder holds exactly these files with these digests, besides folders and
// the completion marker. A link or any other kind of entry makes it differ.
bool runtime_matches(const std::filesystem::path& runtime_dir,
                     const std::map<std::string, std::string>& files);

}  // namespace kivo::replacement
