#pragma once

#include <string>

namespace kivo::runtime {
class Platform;
}

namespace kivo::workspace {

// Hands an absolute http or https address to the system's opener, never to a shell. Throws
// AppError when the text is no such address or the opener fails.
void open_external_link(runtime::Platform& platform, const std::string& url);

}  // namespace kivo::workspace
