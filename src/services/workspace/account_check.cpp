/*
 * Sends one GET to the cloud with the token as bearer and turns the answer into a VerifiedUser or
 * an AppError. Failures are sorted first, from no status at all to a refused token to any other
 * bad answer, and only then is the body read.
 */
#include "services/workspace/account_check.hpp"

#include <optional>

#include "support/cloud_base.hpp"
#include "support/error.hpp"
#include "support/http_client.hpp"
#include "support/json.hpp"
#include "support/settings.hpp"

namespace kivo::workspace {
namespace {

constexpr const char* kCannotOpen = "本地工作区暂时无法打开，请重试";

}  // namespace

VerifiedUser verify_account(const std::string& token) {
  auto request = http::Request::get(config::cloud_api_base() + "/auth/me");
  request.bearer = token;
  request.timeout = settings().workspace.account_check_timeout;
  const auto response = http::send(request);
  const std::optional<long> status = http::received_status(response);
  if (!status)
    throw AppError::error("暂时无法验证账号，请检查网络后重试");
  // Tested ahead of the general check, which would otherwise swallow a 401 and lose its
  // invalid_token code.
  if (*status == 401)
    throw AppError("登录已失效，请重新登录", error_code::invalid_token);
  if (!response || !response->ok())
    throw AppError::error(kCannotOpen);

  const auto body = parse_json(response->body);
  // Two body shapes are accepted: an object with "id" and "phone", or an array of exactly those
  // two in that order.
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
  // Opening a workspace builds folder names from this id, so text that is no UUID stops here.
  const auto user_id = Uuid::parse(id->get_ref<const std::string&>());
  if (!user_id)
    throw AppError::error(kCannotOpen);
  return {*user_id, phone->get<std::string>()};
}

}  // namespace kivo::workspace
