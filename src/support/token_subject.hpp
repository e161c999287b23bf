#pragma once

#include <optional>
#include <string_view>

#include "support/ids.hpp"

namespace kivo {

// The user id in the "sub" claim of a login token's middle piece. Nothing else of the token is
// checked: the cloud service verifies tokens where they are used.
std::optional<Uuid> token_subject(std::string_view token);

}  // namespace kivo
