#pragma once

#include <fstream>
#include <string>
#include <string_view>

namespace kivo::bench {

// A field of this process's /proc/self/status in kB ("VmHWM:" the peak resident set since exec,
// "VmRSS:" the current one); 0 when it is absent. getrusage would not do: a spawned child's
// maximum starts from its parent's.
inline long proc_status_kb(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(field))
      return std::stol(line.substr(field.size()));
  return 0;
}

}  // namespace kivo::bench
