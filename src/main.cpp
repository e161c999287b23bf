/*
 * Hands the command line to the platform layer and exits with its result.
 */
#include "platform/startup.hpp"

int main(int argc, char** argv) {
  return kivo::platform::run(argc, argv);
}
