#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/command_table.hpp"
#include "runtime/platform.hpp"
#include "state/app_state.hpp"
#include "support/json.hpp"

namespace kivo::app {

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

class Dispatcher {
 public:
  // Every command of the table, with its handler.
  Dispatcher(state::AppState& state, runtime::Platform& platform);

  // Puts a stand-in handler, which needs no workspace, in place of a table command's: for tests
  // and benchmarks. Names outside the table are a programming error.
  void stand_in(std::string_view name, Handler handler, Answer answer = Answer::as_task);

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
  struct Entry {
    Handler handler;
    Answer answer;
    WorkspaceAt workspace_at;
    LoginTokens tokens;
  };

  // Reads the arguments text and runs the handler on them as the entry says.
  Outcome run(const std::string& name, std::vector<std::string> arguments_json_pieces,
              const Entry& command);

  state::AppState& state_;
  runtime::Platform& platform_;
  std::unordered_map<std::string, Entry> commands_;
};

}  // namespace kivo::app
