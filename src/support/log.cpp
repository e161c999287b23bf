#include "support/log.hpp"

namespace kivo::log {

spdlog::logger& core() {
  // Built without sinks and never registered, so nothing reaches a console or a file unless a
  // test adds a sink of its own.
  static spdlog::logger logger("kivo");
  return logger;
}

}  // namespace kivo::log
