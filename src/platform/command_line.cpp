/*
 * Reads the arguments in one pass from left to right and checks the combination afterwards, so
 * --automation may stand before or after the flags that need it.
 */
#include "platform/command_line.hpp"

namespace kivo::platform {

std::optional<CommandLine> parse_command_line(const std::vector<std::string>& arguments,
                                              std::string& error) {
  CommandLine out;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& flag = arguments[i];
    // A file flag in last place has no value to take and ends in the unknown-argument error.
    const bool takes_file = flag == "--dialog-answers" || flag == "--opener-log";
    if (flag == "--automation") {
      out.automation = true;
    } else if (takes_file && i + 1 < arguments.size()) {
      (flag == "--dialog-answers" ? out.dialog_answers : out.opener_log) = arguments[++i];
    } else {
      error = "无法识别的参数: " + flag;
      return std::nullopt;
    }
  }
  if ((out.dialog_answers || out.opener_log) && !out.automation) {
    error = "--dialog-answers 和 --opener-log 只能与 --automation 一起使用";
    return std::nullopt;
  }
  return out;
}

}  // namespace kivo::platform
