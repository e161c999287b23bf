#include "app/dispatcher.hpp"

#include <future>
#include <stdexcept>

#include "app/command_table.hpp"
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

Outcome failure(const AppError& error) {
  Outcome out;
  out.kind = Outcome::Kind::error;
  out.error = error.to_json();
  return out;
}

}  // namespace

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
    : state_(state), platform_(platform) {}

void Dispatcher::add(std::string_view name, Handler handler, Answer answer) {
  if (!is_command_name(name))
    throw std::logic_error("not a command of the table");
  commands_.insert_or_assign(std::string(name), Entry{std::move(handler), answer});
}

Outcome Dispatcher::run(const std::string& name, std::optional<CommandArguments> arguments,
                        const Handler& handler) {
  const bool is_object = arguments.has_value();
  Args args(name, is_object ? std::move(*arguments) : CommandArguments{});
  CommandContext context{state_, platform_, is_object ? &args.values() : nullptr};
  try {
    Reply reply = handler(args, context);
    Outcome out;
    if (auto* bytes = std::get_if<std::string>(&reply.payload)) {
      out.kind = Outcome::Kind::bytes;
      out.bytes = std::move(*bytes);
    } else {
      out.value = std::move(std::get<ojson>(reply.payload));
    }
    return out;
  } catch (const ArgumentError& e) {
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

void Dispatcher::dispatch(std::string_view name, std::string_view arguments_json,
                          std::function<void(Outcome)> done) {
  const auto entry = commands_.find(std::string(name));
  if (entry == commands_.end()) {
    done(refusal("command " + std::string(name) + " not found"));
    return;
  }
  // Arguments that are not one JSON object read as absent keys.
  std::optional<CommandArguments> parsed = parse_arguments(arguments_json);
  // Unreadable text would read as absent keys too, and the answer would blame one of them.
  if (parsed && parsed->unreadable) {
    done(refusal(unreadable_text_refusal(name, *parsed->unreadable)));
    return;
  }
  const Entry& command = entry->second;
  const std::string command_name(name);
  if (command.answer == Answer::at_once) {
    done(run(command_name, std::move(parsed), command.handler));
    return;
  }
  runtime::spawn([this, command_name, arguments = std::move(parsed), handler = command.handler,
                  done = std::move(done)]() mutable {
    done(run(command_name, std::move(arguments), handler));
  });
}

Outcome Dispatcher::call(std::string_view name, const json& arguments) {
  std::promise<Outcome> answer;
  auto future = answer.get_future();
  dispatch(name, dump_json(arguments),
           [&answer](Outcome out) { answer.set_value(std::move(out)); });
  return future.get();
}

}  // namespace kivo::app
