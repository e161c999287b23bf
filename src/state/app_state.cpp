#include "state/app_state.hpp"

#include "support/error.hpp"
#include "support/text.hpp"
#include "support/token_subject.hpp"

namespace kivo::state {
namespace {

constexpr const char* kWorkspaceClosed = "本地工作区已关闭";
constexpr const char* kCannotOpen = "本地工作区暂时无法打开，请重试";

}  // namespace

ojson OpenedWorkspace::to_json() const {
  ojson out;
  out["session_id"] = session_id ? ojson(*session_id) : ojson(nullptr);
  out["offer_import"] = offer_import;
  return out;
}

AppState::AppState(std::filesystem::path data_root) : data_root_(std::move(data_root)) {}

std::uint64_t AppState::session_generation() const {
  std::lock_guard lock(sessions_mutex_);
  return generation_;
}

OpenedWorkspace AppState::activate(Workspace workspace, std::uint64_t generation) {
  const Uuid id = Uuid::random_v4();
  {
    std::lock_guard lock(sessions_mutex_);
    if (generation != generation_)
      throw AppError::cancelled(kWorkspaceClosed);
    sessions_.emplace(id, std::move(workspace));
  }
  return {id.hyphenated(), false};
}

std::optional<Workspace> AppState::workspace(const Uuid& session_id) const {
  std::lock_guard lock(sessions_mutex_);
  const auto it = sessions_.find(session_id);
  if (it == sessions_.end())
    return std::nullopt;
  return it->second;
}

void AppState::invalidate_sessions() {
  std::lock_guard lock(sessions_mutex_);
  ++generation_;
  sessions_.clear();
}

void AppState::close_session(const Uuid& session_id) {
  std::lock_guard lock(sessions_mutex_);
  sessions_.erase(session_id);
}

void close_workspace(AppState& state, std::string_view session_id) {
  const auto id = Uuid::parse(session_id);
  if (!id)
    throw AppError::error(kCannotOpen);
  state.close_session(*id);
}

}  // namespace kivo::state

namespace kivo {
namespace {

// A login token worth checking: a string that is not blank.
const std::string* checkable_token(const json& arguments, const char* key) {
  const auto it = arguments.find(key);
  if (it == arguments.end() || !it->is_string())
    return nullptr;
  const auto& value = it->get_ref<const std::string&>();
  return text::is_blank(value) ? nullptr : &value;
}

}  // namespace

Workspace Workspace::from_command(const json* arguments, const state::AppState& state) {
  const auto closed = [] { return AppError::cancelled(state::kWorkspaceClosed); };
  if (arguments == nullptr || !arguments->is_object())
    throw closed();
  const auto session = arguments->find("workspaceSession");
  if (session == arguments->end() || !session->is_string())
    throw closed();
  const auto session_id = Uuid::parse(session->get_ref<const std::string&>());
  if (!session_id)
    throw closed();
  auto workspace = state.workspace(*session_id);
  if (!workspace)
    throw closed();
  for (const char* key : {"token", "refreshToken"}) {
    if (const std::string* token = checkable_token(*arguments, key)) {
      const auto subject = token_subject(*token);
      if (!subject || *subject != workspace->owner)
        throw closed();
    }
  }
  return std::move(*workspace);
}

}  // namespace kivo
