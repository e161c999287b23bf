#pragma once

#include <string_view>

#include "support/image_codec.hpp"

namespace kivo::image_structure {

// True when the file is whole by the structure of its format, read without decoding any pixel:
// a PNG's chunks up to IEND with every checksum right, a JPEG's segments and scans up to EOI, a
// WebP's chunks filling the size its RIFF header gives. Bytes after the end are allowed.
// Formats other than these three are never whole here.
bool is_whole(image_codec::Format format, std::string_view bytes);

}  // namespace kivo::image_structure
