#include "commands/workspace.hpp"

#include <algorithm>
#include <cctype>

#include "app/dispatcher.hpp"
#include "db/error.hpp"
#include "db/pool.hpp"
#include "runtime/spawn.hpp"
#include "services/storyboard/billing_recovery.hpp"
#include "support/cloud_base.hpp"
#include "support/error.hpp"
#include "support/http_client.hpp"
#include "support/settings.hpp"
#include "support/text.hpp"

namespace kivo::commands {
namespace {

using app::Answer;
using app::CommandContext;
using app::Reply;

constexpr const char* kCannotOpen = "本地工作区暂时无法打开，请重试";

// The lower-case scheme of an absolute URL, or none when the text is not one. Web addresses
// must also name a host.
std::optional<std::string> url_scheme(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0)
    return std::nullopt;
  const std::string scheme = text::to_lower_ascii(url.substr(0, colon));
  const auto scheme_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  };
  if (!std::isalpha(static_cast<unsigned char>(scheme[0])) ||
      !std::ranges::all_of(scheme, scheme_char)) {
    return std::nullopt;
  }
  if (scheme == "http" || scheme == "https") {
    std::string_view rest = url.substr(colon + 1);
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\'))
      rest.remove_prefix(1);
    const std::string_view host = rest.substr(0, rest.find_first_of("/?#\\"));
    const auto bad_host_char = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    if (host.empty() || std::ranges::any_of(host, bad_host_char))
      return std::nullopt;
  }
  return scheme;
}

Reply open_external(Args& args, CommandContext& context) {
  const std::string url = args.text("url");
  const auto scheme = url_scheme(url);
  if (!scheme)
    throw AppError::error("外部链接格式无效");
  if (*scheme != "http" && *scheme != "https")
    throw AppError::error("仅支持 HTTP 或 HTTPS 外部链接");
  if (auto opened = context.platform.open_url(url); !opened) {
    throw AppError::error("打开链接失败: " + opened.error());
  }
  return ojson(nullptr);
}

Reply ping_db(Args&, CommandContext& context) {
  const Workspace workspace = Workspace::from_command(context.arguments, context.state);
  try {
    auto conn = workspace.pool->acquire();
    auto stmt = conn->prepare("SELECT foreign_keys FROM pragma_foreign_keys");
    if (!stmt.step())
      throw db::Error("no row");
    return ojson(stmt.row().int64_at(0));
  } catch (const db::Error& e) {
    throw AppError::error(std::string("db 自检失败: ") + e.what());
  }
}

Reply close_workspace(Args& args, CommandContext& context) {
  state::close_workspace(context.state, args.text("sessionId"));
  return ojson(nullptr);
}

// Asks the cloud service whose token this is.
state::VerifiedUser verify_account(const std::string& token) {
  auto request = http::Request::get(config::cloud_api_base() + "/auth/me");
  request.bearer = token;
  request.timeout = settings().workspace.account_check_timeout;
  const auto response = http::send(request);
  if (!response) {
    const http::Failure& failure = response.error();
    if (failure.kind != http::FailureKind::body_failed) {
      throw AppError::error("暂时无法验证账号，请检查网络后重试");
    }
    if (failure.status == 401)
      throw AppError("登录已失效，请重新登录", "invalid_token");
    throw AppError::error(kCannotOpen);
  }
  if (response->status == 401)
    throw AppError("登录已失效，请重新登录", "invalid_token");
  if (!response->ok())
    throw AppError::error(kCannotOpen);

  const auto body = parse_json(response->body);
  std::optional<json> id, phone;
  if (body && body->is_object() && body->contains("id") && body->contains("phone")) {
    id = (*body)["id"];
    phone = (*body)["phone"];
  } else if (body && body->is_array() && body->size() == 2) {
    id = (*body)[0];
    phone = (*body)[1];
  }
  if (!id || !phone || !id->is_string() || !phone->is_string())
    throw AppError::error(kCannotOpen);
  const auto user_id = Uuid::parse(id->get_ref<const std::string&>());
  if (!user_id)
    throw AppError::error(kCannotOpen);
  return {*user_id, phone->get<std::string>()};
}

Reply open_workspace(Args& args, CommandContext& context) {
  const std::string token = args.text("token");
  const std::string expected_user = args.text("expectedUserId");
  const std::optional<bool> import_legacy = args.optional_flag("importLegacy");
  state::AppState& state = context.state;

  const std::uint64_t generation = state.session_generation();
  const state::VerifiedUser user = verify_account(token);
  const auto expected = Uuid::parse(expected_user);
  if (!expected || *expected != user.id)
    throw AppError::cancelled("登录账号已切换");

  state::OpenedWorkspace opened = state.open(user, import_legacy, generation);
  if (opened.session_id) {
    if (auto workspace = state.workspace(*Uuid::parse(*opened.session_id))) {
      runtime::spawn(
          [pool = workspace->pool, token] { storyboard::recover_storyboard_billing(pool, token); });
    }
  }
  return opened.to_json();
}

}  // namespace

void register_workspace_commands(app::Dispatcher& dispatcher) {
  dispatcher.add(
      "ping", [](Args&, CommandContext&) { return Reply(ojson("pong")); }, Answer::at_once);
  dispatcher.add("ping_db", ping_db);
  dispatcher.add("open_external", open_external, Answer::at_once);
  dispatcher.add("close_workspace", close_workspace, Answer::at_once);
  dispatcher.add("open_workspace", open_workspace);
}

}  // namespace kivo::commands
