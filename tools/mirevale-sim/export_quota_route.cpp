/*
 * Counts comic exports per account and answers with the running number, charging nothing. The
 * consume route checks the sign-in, turns the body into a record or refuses it, and adds it to the
 * ledger; the GET route lists that ledger back. Both handlers share one ledger, which lives in
 * memory only, so a restart begins the counts anew.
 */
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "mirevale-sim/body_fields.hpp"
#include "mirevale-sim/route_installers.hpp"

namespace kivo::sim {
namespace {

struct ExportRecord {
  std::string project_id;
  std::string template_name;
  std::optional<std::string> mode;
};

// Comic exports are free and unlimited; the service only counts them per account.
class ExportLedger {
 public:
  std::size_t add(const std::string& user_id, ExportRecord record) {
    std::lock_guard lock{mutex_};
    auto& records = records_[user_id];
    records.push_back(std::move(record));
    // Counted under the same lock as the insertion, so two exports at once get different numbers.
    return records.size();
  }

  std::vector<ExportRecord> of(const std::string& user_id) const {
    std::lock_guard lock{mutex_};
    const auto it = records_.find(user_id);
    // Returns a copy, which the caller can walk after the lock is released. An account without
    // exports gets an empty list and no entry in the map.
    return it == records_.end() ? std::vector<ExportRecord>{} : it->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<ExportRecord>, std::less<>> records_;
};

SimReply unauthorized() {
  return SimReply::error(401, "unauthorized", "登录已失效，请重新登录");
}

bool signed_in(const SimServer& server, const SimRequest& request) {
  return request.user_id && server.account(*request.user_id);
}

// {"project_id", "template": "zip"} or {"project_id", "template": "comic-strip", "mode"}.
std::optional<ExportRecord> export_of(const json& body) {
  const auto project_id = text_field(body, "project_id");
  const auto template_name = text_field(body, "template");
  if (!project_id || project_id->empty() || !template_name)
    return std::nullopt;
  // A mode sent along with "zip" is ignored and not recorded.
  if (*template_name == "zip")
    return ExportRecord{*project_id, *template_name, std::nullopt};
  const auto mode = text_field(body, "mode");
  // Here the mode is required, and a missing or unknown one refuses the whole export.
  if (*template_name == "comic-strip" && mode && (*mode == "strip" || *mode == "staircase"))
    return ExportRecord{*project_id, *template_name, mode};
  return std::nullopt;
}

json record_json(const ExportRecord& record) {
  json out = {{"project_id", record.project_id}, {"template", record.template_name}};
  // Without a mode the key is absent, not null.
  if (record.mode)
    out["mode"] = *record.mode;
  return out;
}

}  // namespace

void install_export_quota_route(SimServer& server) {
  auto ledger = std::make_shared<ExportLedger>();
  server.route(
      "POST", "/billing/export-quota/consume", [&server, ledger](const SimRequest& request) {
        if (!signed_in(server, request))
          return unauthorized();
        const auto body = request.json_body();
        const auto record = body ? export_of(*body) : std::nullopt;
        if (!record)
          return SimReply::error(400, "invalid_request", "导出参数无效");
        const std::size_t used = ledger->add(*request.user_id, *record);
        return SimReply::json_reply(200, {{"charged_fen", 0}, {"used", used}, {"limit", nullptr}});
      });
  // For tests: what the account's exports were counted as, in order.
  server.route("GET", "/billing/export-quota", [&server, ledger](const SimRequest& request) {
    if (!signed_in(server, request))
      return unauthorized();
    json exports = json::array();
    for (const auto& record : ledger->of(*request.user_id))
      exports.push_back(record_json(record));
    // "used" must stay ahead of "exports": a braced list is evaluated from left to right, so the
    // size is read before the array is moved away.
    return SimReply::json_reply(
        200, {{"used", exports.size()}, {"limit", nullptr}, {"exports", std::move(exports)}});
  });
}

}  // namespace kivo::sim
