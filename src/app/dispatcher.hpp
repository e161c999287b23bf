#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "runtime/platform.hpp"
#include "state/app_state.hpp"
#include "support/args.hpp"
#include "support/json.hpp"

namespace kivo::app {

// A command's answer: JSON, or raw bytes for the one command that answers with an image.
struct Reply {
  std::variant<ojson, std::string> payload;

  Reply(ojson value) : payload(std::move(value)) {}  // NOLINT: a JSON value is the usual answer
  static Reply bytes(std::string data) { return Reply{std::in_place_index<1>, std::move(data)}; }

 private:
  template <std::size_t I, class T>
  Reply(std::in_place_index_t<I> tag, T&& value) : payload(tag, std::forward<T>(value)) {}
};

struct CommandContext {
  state::AppState& state;
  runtime::Platform& platform;
  const json* arguments;  // null when the arguments were not a JSON object
};

using Handler = std::function<Reply(Args& args, CommandContext& context)>;

// How a call ended, in the form the shell hands back to the pages.
struct Outcome {
  enum class Kind { value, bytes, error, refusal };
  Kind kind = Kind::value;
  ojson value;        // kind value
  std::string bytes;  // kind bytes
  ojson error;        // kind error: {"message","code"}
  std::string text;   // kind refusal: the plain text of a missing or malformed argument

  // {"ok":true,"value":…} / {"ok":true,"bytes":"<base64>"} / {"ok":false,"error":{…}} /
  // {"ok":false,"text":"…"}
  ojson envelope() const;
};

enum class Answer { at_once, as_task };

class Dispatcher {
 public:
  Dispatcher(state::AppState& state, runtime::Platform& platform);

  // Registers a command of the command table; names outside it are a programming error.
  void add(std::string_view name, Handler handler, Answer answer = Answer::as_task);

  // Runs one call from the pages. `done` runs exactly once: on the calling thread for commands
  // answered at once and for unknown names, on a worker thread otherwise. A task's arguments are
  // read on its worker, so a large upload never holds the caller (the window's main loop).
  void dispatch(std::string_view name, std::string arguments_json,
                std::function<void(Outcome)> done);
  // The same with the arguments text in the pieces it arrived in, joined where it is read.
  void dispatch(std::string_view name, std::vector<std::string> arguments_json_pieces,
                std::function<void(Outcome)> done);

  // The same, waiting for the answer: for tests and tools.
  Outcome call(std::string_view name, const json& arguments);

 private:
  // Reads the arguments text and runs the handler on them.
  Outcome run(const std::string& name, std::vector<std::string> arguments_json_pieces,
              const Handler& handler);

  struct Entry {
    Handler handler;
    Answer answer;
  };
  state::AppState& state_;
  runtime::Platform& platform_;
  std::unordered_map<std::string, Entry> commands_;
};

}  // namespace kivo::app
