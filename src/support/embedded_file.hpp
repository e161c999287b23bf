#pragma once

#include <string_view>

namespace kivo {

// A file built into the program: its path below the embedded folder and its bytes.
struct EmbeddedFile {
  std::string_view name;
  std::string_view bytes;
};

}  // namespace kivo
