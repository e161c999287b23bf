/*
 * Runs a named command on its JSON arguments and turns a value, bytes or an exception into one
 * Outcome. Dispatch looks the name up, runs the command on the spot or as a spawned task, and
 * hands the Outcome to a callback; call wraps this in a blocking wait. In between, run parses the
 * arguments, limits the login keys, resolves the workspace early when the entry says so and calls
 * the handler.
 */
#include "app/dispatcher.hpp"

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>

#include "runtime/spawn.hpp"
#include "support/base64.hpp"
#include "support/error.hpp"
#include "support/log.hpp"

namespace kivo::app {
namespace {

constexpr const char* kUnexpectedFailure = "操作失败，请重试";

Outcome refusal(std::string text) {
  Outcome out;
  out.kind = Outcome::Kind::refusal;
  out.text = std::move(text);
  return out;
}

std::string joined(std::vector<std::string> pieces) {
  // A single piece is moved out without copying its text; more are copied into one buffer reserved
  // at their full size. No pieces give an empty string.
  if (pieces.size() == 1)
    return std::move(pieces.front());
  std::size_t size = 0;
  for (const auto& piece : pieces)
    size += piece.size();
  std::string out;
  out.reserve(size);
  for (const auto& piece : pieces)
    out += piece;
  return out;
}

// The login keys a handler may not read: those its table entry does not declare.
std::span<const std::string_view> undeclared_login_keys(LoginTokens tokens) {
  // Static, because the returned span points into it. The order counts: subspan(1) drops "token"
  // and leaves "refreshToken".
  static constexpr std::array<std::string_view, 2> kLoginKeys = {"token", "refreshToken"};
  switch (tokens) {
    case LoginTokens::none:
      return kLoginKeys;
    case LoginTokens::token:
      return std::span(kLoginKeys).subspan(1);
    case LoginTokens::token_and_refresh:
      break;
  }
  return {};
}

Outcome failure(const AppError& error) {
  Outcome out;
  out.kind = Outcome::Kind::error;
  out.error = error.to_json();
  return out;
}

}  // namespace

// Error and refusal both set "ok" to false but differ in the second key: "error" holds the error's
// JSON, "text" a plain string. Bytes travel as base64, since JSON has no raw byte type.
ojson Outcome::envelope() const {
  ojson out;
  switch (kind) {
    case Kind::value:
      out["ok"] = true;
      out["value"] = value;
      break;
    case Kind::bytes:
      out["ok"] = true;
      out["bytes"] = base64::encode(bytes);
      break;
    case Kind::error:
      out["ok"] = false;
      out["error"] = error;
      break;
    case Kind::refusal:
      out["ok"] = false;
      out["text"] = text;
      break;
  }
  return out;
}

Dispatcher::Dispatcher(state::AppState& state, runtime::Platform& platform)
    : state_(state), platform_(platform) {
  // Copied into a map, so that stand_in can swap an entry while the table stays constant.
  for (const Command& command : kCommands) {
    commands_.emplace(std::string(command.name),
                      Entry{command.handler, command.answer, command.workspace_at, command.tokens});
  }
}

void Dispatcher::stand_in(std::string_view name, Handler handler, Answer answer) {
  if (!find_command(name))
    throw std::logic_error("not a command of the table");
  commands_.insert_or_assign(std::string(name), Entry{std::move(handler), answer, WorkspaceAt::none,
                                                      LoginTokens::token_and_refresh});
}

Outcome Dispatcher::run(const std::string& name, std::vector<std::string> arguments_json_pieces,
                        const Entry& command) {
  try {
    std::string arguments_json = joined(std::move(arguments_json_pieces));
    // Arguments that are not one JSON object read as absent keys.
    std::optional<CommandArguments> arguments = parse_arguments(arguments_json);
    // Unreadable text would read as absent keys too, and the answer would blame one of them.
    if (arguments && arguments->unreadable)
      return refusal(unreadable_text_refusal(name, *arguments->unreadable));
    Args args(name, arguments ? std::move(*arguments) : CommandArguments{});
    args.forbid_keys(undeclared_login_keys(command.tokens));
    CommandContext context(state_, platform_, args, command.workspace_at);
    if (command.workspace_at == WorkspaceAt::first)
      context.workspace();
    Reply reply = command.handler(args, context);
    // Noticed only after the handler has run, so whatever it did stays done. The caller gets the
    // general failure, and the log names the command.
    if (command.workspace_at == WorkspaceAt::last && !context.has_workspace())
      throw std::logic_error("command " + name + " never asked for its workspace");
    Outcome out;
    if (auto* bytes = std::get_if<std::string>(&reply.payload)) {
      out.kind = Outcome::Kind::bytes;
      out.bytes = std::move(*bytes);
    } else {
      out.value = std::move(std::get<ojson>(reply.payload));
    }
    return out;
  } catch (const ArgumentError& e) {
    // The specific catches stand before the general ones, or their messages would be replaced by
    // the general sentence.
    return refusal(e.what());
  } catch (const AppError& e) {
    return failure(e);
  } catch (const std::exception& e) {
    // Never shown raw: the pages get a plain sentence, the cause stays in the log.
    log::core().error("command {} failed: {}", name, e.what());
    return failure(AppError::error(kUnexpectedFailure));
  } catch (...) {
    log::core().error("command {} failed with an unknown exception", name);
    return failure(AppError::error(kUnexpectedFailure));
  }
}

void Dispatcher::dispatch(std::string_view name, std::string arguments_json,
                          std::function<void(Outcome)> done) {
  std::vector<std::string> pieces;
  pieces.push_back(std::move(arguments_json));
  dispatch(name, std::move(pieces), std::move(done));
}

void Dispatcher::dispatch(std::string_view name, std::vector<std::string> arguments_json_pieces,
                          std::function<void(Outcome)> done) {
  const auto entry = commands_.find(std::string(name));
  if (entry == commands_.end()) {
    // An unknown name is answered on the caller's thread, so done can run before dispatch returns.
    done(refusal("command " + std::string(name) + " not found"));
    return;
  }
  const Entry& command = entry->second;
  std::string command_name(name);
  if (command.answer == Answer::at_once) {
    done(run(command_name, std::move(arguments_json_pieces), command));
    return;
  }
  // The task owns copies of the name and the entry, so neither the caller's string_view nor a
  // later stand_in affects it. It holds only a bare pointer to the dispatcher, which must outlive
  // the task.
  runtime::spawn([this, command_name = std::move(command_name),
                  arguments = std::move(arguments_json_pieces), command,
                  done = std::move(done)]() mutable {
    done(run(command_name, std::move(arguments), command));
  });
}

Outcome Dispatcher::call(std::string_view name, const json& arguments) {
  // An atomic wait spins briefly before it sleeps, which a short command's answer often beats.
  // Shared, because the answering thread still touches the flag after the waiter may have left.
  struct Answer {
    std::optional<Outcome> outcome;
    std::atomic<bool> ready = false;
  };
  auto answer = std::make_shared<Answer>();
  dispatch(name, dump_json(arguments), [answer](Outcome out) {
    answer->outcome = std::move(out);
    // This release store pairs with the acquire wait below: a waiter that sees true also sees the
    // whole outcome, which is why the outcome is written first.
    answer->ready.store(true, std::memory_order_release);
    answer->ready.notify_one();
  });
  // Returns immediately if the command was already answered inside dispatch; otherwise it blocks
  // this thread.
  answer->ready.wait(false, std::memory_order_acquire);
  return std::move(*answer->outcome);
}

}  // namespace kivo::app
