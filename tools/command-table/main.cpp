// Writes the pages' copy of the command table and the error codes, as TypeScript, to standard
// output. The pages are built before the core, so the copy is checked in
// (web/src/ipc/commandTable.gen.ts) and a test compares it with what this writes.
#include <iostream>
#include <string_view>

#include "app/command_table.hpp"
#include "support/error_codes.hpp"

namespace {

using namespace kivo;

std::string_view form_name(app::AnswerForm form) {
  switch (form) {
    using enum app::AnswerForm;
    case record:
      return "record";
    case record_or_null:
      return "record_or_null";
    case list:
      return "list";
    case null:
      return "null";
    case text:
      return "text";
    case text_or_null:
      return "text_or_null";
    case number:
      return "number";
    case bytes:
      return "bytes";
  }
  return "";
}

std::string_view workspace_name(app::WorkspaceAt at) {
  switch (at) {
    case app::WorkspaceAt::none:
      return "none";
    case app::WorkspaceAt::first:
      return "first";
    case app::WorkspaceAt::last:
      return "last";
  }
  return "";
}

std::string_view tokens_name(app::LoginTokens tokens) {
  switch (tokens) {
    case app::LoginTokens::none:
      return "none";
    case app::LoginTokens::token:
      return "token";
    case app::LoginTokens::token_and_refresh:
      return "token_and_refresh";
  }
  return "";
}

}  // namespace

int main() {
  std::cout
      << "// Written by tools/command-table from the core's command table and error codes; do "
         "not edit.\n"
         "// `make command-table` writes it again, and a test fails while it differs.\n\n"
         "export const COMMANDS = {\n";
  for (const app::Command& command : app::kCommands) {
    std::cout << "  " << command.name << ": { answer: \"" << form_name(command.answer_form)
              << "\", workspace: \"" << workspace_name(command.workspace_at) << "\", tokens: \""
              << tokens_name(command.tokens) << "\" },\n";
  }
  std::cout << "} as const;\n\nexport const ERROR_CODES = {\n";
  for (const std::string_view code : error_code::kAll)
    std::cout << "  " << code << ": \"" << code << "\",\n";
  std::cout << "} as const;\n";
  return 0;
}
