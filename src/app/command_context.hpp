#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "runtime/platform.hpp"
#include "state/app_state.hpp"
#include "state/workspace.hpp"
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

// Where a command's workspace is resolved among its arguments: before the first one (a closed
// session is reported before any bad argument), after the last one, or never.
enum class WorkspaceAt { none, first, last };

// What a handler gets besides its arguments.
class CommandContext {
 public:
  CommandContext(state::AppState& state, runtime::Platform& platform, Args& args,
                 WorkspaceAt workspace_at);

  // The workspace of the call's "workspaceSession"; a non-blank "token" or "refreshToken" must
  // name the owner. Every refusal is the closed-workspace error, also when the call carried raw
  // bytes instead of JSON. Resolved once; after it the handler reads no further argument.
  // Asking in a command that needs no workspace is a programming error.
  const Workspace& workspace();
  bool has_workspace() const { return workspace_.has_value(); }

  state::AppState& state;
  runtime::Platform& platform;

 private:
  Args& args_;
  WorkspaceAt workspace_at_;
  std::optional<Workspace> workspace_;
};

using Handler = std::function<Reply(Args& args, CommandContext& context)>;

}  // namespace kivo::app
