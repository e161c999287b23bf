/*
 * Answers chat and storyboard requests with text derived from their own messages, and tracks how
 * each storyboard request is settled. Both kinds go through complete, which checks login, body,
 * messages and answer form; for storyboards it also opens a ledger entry before the answer is
 * written. The routes with an id in their path then move or show that entry. The ledger lives in
 * memory, is shared by the storyboard handlers and does its own locking. Tests can register the
 * chat handler again with a script that delays or spoils act rewrites.
 */
#include <array>
#include <map>
#include <memory>
#include <mutex>

#include "mirevale-sim/llm_routes.hpp"
#include "mirevale-sim/route_installers.hpp"
#include "mirevale-sim/storyboard_writer.hpp"
#include "support/ids.hpp"

namespace kivo::sim {
namespace {

// The first two phrases are looked for in the system message to tell which storyboard is wanted.
// The third is cut from the front of the user message, so the writers get the bare story.
constexpr std::string_view kFilmPhrase = "影视分镜头脚本";
constexpr std::string_view kComicPhrase = "故事视觉化拆分专家";
constexpr std::string_view kScriptLead = "故事文本：\n";

SimReply unauthorized() {
  return SimReply::error(401, "unauthorized", "登录已失效，请重新登录");
}

SimReply bad_request(std::string message) {
  return SimReply::error(400, "bad_request", std::move(message));
}

// Both forms are accepted: the JSON string, and the object {"type": ...} of other clients.
std::optional<AnswerForm> answer_form(const json& body) {
  auto it = body.find("response_format");
  // Leaving the field out means JSON, but a field that is present must be understood: an unknown
  // name, or an object without "type", gives none and the request is refused.
  if (it == body.end())
    return AnswerForm::json_object;
  // The pointer lets both forms end in the same comparison: for {"type": "text"} it moves on to
  // the inner "text".
  const json* value = &*it;
  if (value->is_object()) {
    auto type = value->find("type");
    if (type == value->end())
      return std::nullopt;
    value = &*type;
  }
  if (*value == "json_object")
    return AnswerForm::json_object;
  if (*value == "text")
    return AnswerForm::text;
  return std::nullopt;
}

struct Conversation {
  std::string system;
  std::string user;
};

// The first system message and the first user message, as the core sends them.
std::optional<Conversation> conversation_of(const json& body) {
  auto messages = body.find("messages");
  if (messages == body.end() || !messages->is_array() || messages->empty())
    return std::nullopt;
  Conversation conversation;
  bool has_system = false, has_user = false;
  // Checking goes on after both texts are found, so one malformed message anywhere refuses the
  // whole request. Other roles and later messages of the same role are passed over, and a role
  // that never appears leaves its text empty.
  for (const auto& message : *messages) {
    if (!message.is_object() || !message.contains("role") || !message.contains("content") ||
        !message["role"].is_string() || !message["content"].is_string())
      return std::nullopt;
    const auto& role = message["role"].get_ref<const std::string&>();
    const auto& content = message["content"].get_ref<const std::string&>();
    if (role == "system" && !has_system) {
      conversation.system = content;
      has_system = true;
    } else if (role == "user" && !has_user) {
      conversation.user = content;
      has_user = true;
    }
  }
  return conversation;
}

// How act rewrites are answered: validly by default, as a test scripted otherwise.
struct RewriteScript {
  RewriteFault fault = RewriteFault::none;
  // May be empty, in which case the answer is not held up.
  std::function<void()> before_answer;
};

// The order of the tests decides: a rewrite request comes first, then film, then comic, so a
// system text holding both phrases gets a film storyboard.
std::string answer_for(const Conversation& conversation, AnswerForm form,
                       const RewriteScript& rewrites) {
  if (is_rewrite_request(conversation.system)) {
    // Runs on the thread that answers the request, before the rewrite is made, so a callback that
    // blocks holds back the reply.
    if (rewrites.before_answer)
      rewrites.before_answer();
    return rewrite_act(conversation.user, rewrites.fault);
  }
  std::string_view script = conversation.user;
  if (script.starts_with(kScriptLead))
    script.remove_prefix(kScriptLead.size());
  if (conversation.system.find(kFilmPhrase) != std::string::npos)
    return write_film_storyboard(script, form);
  if (conversation.system.find(kComicPhrase) != std::string::npos)
    return write_comic_storyboard(script, form);
  // Any other chat: the user's sentences back as a shot list.
  const auto sentences = sentences_of(script);
  if (form == AnswerForm::text) {
    std::string out;
    for (const auto& sentence : sentences)
      out += sentence + "\n";
    return out;
  }
  json shots = json::array();
  for (const auto& sentence : sentences)
    shots.push_back({{"content", sentence}});
  // Returned as text, because complete puts it into the reply's "content" as a string. Without
  // sentences the list is empty but still there.
  return dump_json(json{{"shots", std::move(shots)}});
}

// Billed storyboard requests by request id. Each settlement step is taken once; a repeated step
// answers as the first did, and a step that contradicts an earlier one is refused.
class BillingLedger {
 public:
  // The order must match kNames in record, which uses these values as indexes.
  enum class State { answered, charged, finished, voided };

  void open(const std::string& request_id, const std::string& user_id) {
    std::lock_guard lock(mutex_);
    // An id that is already known keeps its entry untouched, so sending a charged request again
    // does not set it back to answered or give it another owner.
    entries_.try_emplace(request_id, Entry{user_id, State::answered});
  }

  SimReply settle(const std::string& request_id, const std::string& user_id,
                  std::string_view action) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(request_id);
    // Another user's request gets the same answer as one that does not exist.
    if (it == entries_.end() || it->second.user_id != user_id)
      return SimReply::error(404, "not_found", "分镜请求不存在");
    State& state = it->second.state;
    // Whatever is not "charge" or "finish" counts as voiding; the route pattern admits just the
    // three words.
    const State wanted = action == "charge"   ? State::charged
                         : action == "finish" ? State::finished
                                              : State::voided;
    // A request goes from answered to charged to finished, and can be voided until it is finished.
    // Charging twice succeeds both times with state "charged", whereas finishing straight from
    // answered, or voiding after finishing, gets 409.
    if (state != wanted) {
      const bool allowed =
          (wanted == State::charged && state == State::answered) ||
          (wanted == State::finished && state == State::charged) ||
          (wanted == State::voided && (state == State::answered || state == State::charged));
      if (!allowed)
        return SimReply::error(409, "billing_conflict", "分镜积分已结算，不能重复操作");
      // This is a reference into the map, so the assignment changes the stored entry.
      state = wanted;
    }
    return record(request_id, state);
  }

  SimReply show(const std::string& request_id, const std::string& user_id) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(request_id);
    if (it == entries_.end() || it->second.user_id != user_id)
      return SimReply::error(404, "not_found", "分镜请求不存在");
    return record(request_id, it->second.state);
  }

 private:
  struct Entry {
    std::string user_id;
    State state;
  };

  static SimReply record(const std::string& request_id, State state) {
    static constexpr std::array<std::string_view, 4> kNames = {"answered", "charged", "finished",
                                                               "voided"};
    return SimReply::json_reply(
        200, {{"request_id", request_id}, {"state", kNames[static_cast<int>(state)]}});
  }

  // Mutable so that show, which is const, can lock it as well.
  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

std::optional<std::string> uuid_text(const json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_string())
    return std::nullopt;
  auto id = Uuid::parse(it->get_ref<const std::string&>());
  if (!id)
    return std::nullopt;
  // Gives back the parsed id's spelling instead of the client's, because the ledger key must later
  // equal the id taken from a settlement path.
  return id->hyphenated();
}

// A null ledger marks plain chat, which needs neither id and leaves no billing entry.
SimReply complete(const SimServer& server, const SimRequest& request, BillingLedger* ledger,
                  const RewriteScript& rewrites = {}) {
  if (!request.user_id || !server.account(*request.user_id))
    return unauthorized();
  auto body = request.json_body();
  if (!body || !body->is_object())
    return bad_request("请求体不是 JSON 对象");
  auto conversation = conversation_of(*body);
  if (!conversation)
    return bad_request("messages 格式错误");
  auto form = answer_form(*body);
  if (!form)
    return bad_request("response_format 只支持 json_object 或 text");
  // Comes after the other checks, so a request refused with 400 opens nothing, and before the
  // answer, so the entry exists by the time the client can settle it. The project id must be valid
  // but is not stored.
  if (ledger != nullptr) {
    auto request_id = uuid_text(*body, "request_id");
    if (!request_id || !uuid_text(*body, "project_id"))
      return bad_request("分镜请求缺少 request_id 或 project_id");
    ledger->open(*request_id, *request.user_id);
  }
  return SimReply::json_reply(200, {{"content", answer_for(*conversation, *form, rewrites)}});
}

}  // namespace

void answer_rewrites_with(SimServer& server, RewriteFault fault,
                          std::function<void()> before_answer) {
  // The handler keeps a reference to the server, which must therefore outlive its routes. A null
  // ledger is passed, so storyboard requests stay as they were.
  server.route(
      "POST", "/llm/chat",
      [&server, rewrites = RewriteScript{fault, std::move(before_answer)}](
          const SimRequest& request) { return complete(server, request, nullptr, rewrites); });
}

void install_llm_routes(SimServer& server) {
  // The three storyboard handlers each hold a copy of this pointer, which keeps the ledger alive
  // after this function returns.
  auto ledger = std::make_shared<BillingLedger>();
  server.route("POST", "/llm/chat",
               [&server](const SimRequest& request) { return complete(server, request, nullptr); });
  server.route("POST", "/llm/storyboard", [&server, ledger](const SimRequest& request) {
    return complete(server, request, ledger.get());
  });
  // The id is the first group and, in the POST route below, the action is the second; the handlers
  // read them as params[0] and params[1].
  const std::string id_pattern =
      "/llm/storyboard/([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})";
  server.route("POST", id_pattern + "/(charge|finish|void)",
               [&server, ledger](const SimRequest& request) {
                 if (!request.user_id || !server.account(*request.user_id))
                   return unauthorized();
                 return ledger->settle(request.params[0], *request.user_id, request.params[1]);
               });
  server.route("GET", id_pattern, [&server, ledger](const SimRequest& request) {
    if (!request.user_id || !server.account(*request.user_id))
      return unauthorized();
    return ledger->show(request.params[0], *request.user_id);
  });
}

}  // namespace kivo::sim
