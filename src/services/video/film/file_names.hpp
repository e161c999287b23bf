#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kivo::video {

// A project name as a file-name stem: separators and white space dropped at both ends, each run
// of them inside one space; every other character kept in order. Never empty ("未命名").
std::string sanitize_filename(std::string_view name);

// "<name>-第NN段.mp4": the group's number from 1, at least two digits.
std::string segment_file_name(std::string_view project_name, std::int64_t group_index);

// "<name>-成片.mp4".
std::string film_file_name(std::string_view project_name);

}  // namespace kivo::video
