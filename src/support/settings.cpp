/*
 * Holds the one settings object of the process, built on first call.
 */
#include "support/settings.hpp"

namespace kivo {

Settings& settings() {
  static Settings current;
  return current;
}

}  // namespace kivo
