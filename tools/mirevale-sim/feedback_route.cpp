/*
 * Takes feedback at one POST route and keeps it in memory by request id. A request passes the
 * sign-in check, the check of its fields and the length limits before it reaches the box, which
 * tells a new entry from a repeat or a conflict. A refused message therefore does not use up its
 * request id.
 */
#include <map>
#include <memory>
#include <mutex>

#include "mirevale-sim/body_fields.hpp"
#include "mirevale-sim/route_installers.hpp"
#include "support/text.hpp"

namespace kivo::sim {
namespace {

constexpr std::size_t kMaxMessageScalars = 2000;
constexpr std::size_t kMaxContactScalars = 200;

// Only lower-case hex digits pass, so an id has a single spelling as a map key.
bool is_request_id(std::string_view id) {
  if (id.size() != 32) {
    return false;
  }
  for (const char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

struct Feedback {
  std::string user_id;
  std::string message;
  std::optional<std::string> contact;
  // The user_id takes part in the comparison, so another account reusing a request id gets a
  // conflict even with the same text.
  bool operator==(const Feedback&) const = default;
};

// Kept by request id, so a resend after a lost answer is recognised and not counted twice.
class FeedbackBox {
 public:
  enum class Outcome { stored, repeated, conflict };
  Outcome put(const std::string& request_id, Feedback feedback) {
    std::lock_guard lock{mutex_};
    // Leaves an existing entry untouched. The feedback is copied in, not moved, because the
    // comparison below still needs it.
    const auto [it, inserted] = entries_.try_emplace(request_id, feedback);
    if (inserted) {
      return Outcome::stored;
    }
    return it->second == feedback ? Outcome::repeated : Outcome::conflict;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, Feedback, std::less<>> entries_;
};

SimReply post_feedback(SimServer& server, FeedbackBox& box, const SimRequest& request) {
  if (!request.user_id || !server.account(*request.user_id)) {
    return SimReply::error(401, "unauthorized", "登录已失效，请重新登录");
  }
  const auto body = request.json_body();
  const auto request_id = body ? text_field(*body, "request_id") : std::nullopt;
  const auto message = body ? text_field(*body, "message") : std::nullopt;
  if (!request_id || !is_request_id(*request_id) || !message) {
    return SimReply::error(400, "invalid_request", "请求参数无效");
  }
  // The trimmed text is what gets stored, so a resend that differs only in outer spaces counts as
  // a repeat.
  const auto text = std::string{kivo::text::trim(*message)};
  if (text.empty() || kivo::text::scalar_count(text) > kMaxMessageScalars) {
    return SimReply::error(400, "invalid_feedback", "反馈内容需为 1 到 2000 字");
  }
  auto contact = text_field(*body, "contact");
  if (contact) {
    contact = std::string{kivo::text::trim(*contact)};
    // A blank contact is treated as none given.
    if (contact->empty()) {
      contact.reset();
    } else if (kivo::text::scalar_count(*contact) > kMaxContactScalars) {
      return SimReply::error(400, "invalid_contact", "联系方式最多 200 字");
    }
  }
  // Taken before contact is moved into the box, so the answer does not rest on a moved-from value.
  const bool has_contact = contact.has_value();
  const auto outcome = box.put(*request_id, {*request.user_id, text, std::move(contact)});
  if (outcome == FeedbackBox::Outcome::conflict) {
    return SimReply::error(409, "feedback_conflict", "这条反馈已提交过不同的内容，请重新提交");
  }
  // First delivery and repeat get the same answer.
  return SimReply::json_reply(200, {{"has_contact", has_contact}});
}

}  // namespace

void install_feedback_route(SimServer& server) {
  auto box = std::make_shared<FeedbackBox>();
  server.route("POST", "/feedback", [&server, box](const SimRequest& request) {
    return post_feedback(server, *box, request);
  });
}

}  // namespace kivo::sim
