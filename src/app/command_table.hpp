#pragma once

#include <array>
#include <string_view>

#include "app/command_context.hpp"

namespace kivo::app {

enum class Answer { at_once, as_task };

// The JSON form of a command's answer; bytes are raw bytes instead of JSON.
enum class AnswerForm { record, record_or_null, list, null, text, text_or_null, number, bytes };

// The login tokens a handler reads as its own arguments. The workspace's owner check reads both
// wherever they are given.
enum class LoginTokens { none, token, token_and_refresh };

// Everything about one command the pages can call; the pages' list is generated from these.
struct Command {
  std::string_view name;
  Reply (*handler)(Args& args, CommandContext& context);
  AnswerForm answer_form;
  WorkspaceAt workspace_at;
  LoginTokens tokens = LoginTokens::none;
  Answer answer = Answer::as_task;
};

// Every command, in registration order.
extern const std::array<Command, 71> kCommands;

// The command of that exact name, or null.
const Command* find_command(std::string_view name);

}  // namespace kivo::app
