#pragma once

#include <string>

#include "support/ids.hpp"

namespace kivo::workspace {

// Who the cloud service says a login token belongs to.
struct VerifiedUser {
  Uuid id;
  std::string phone;
};

// Asks the cloud service whose token this is. Throws AppError: "invalid_token" when the service
// refuses the token, the network message when no answer came, the open failure otherwise.
VerifiedUser verify_account(const std::string& token);

}  // namespace kivo::workspace
