#pragma once

namespace kivo::platform {

// The program: start-up in its fixed order, the window's event loop, and the exit code.
int run(int argc, char** argv);

}  // namespace kivo::platform
