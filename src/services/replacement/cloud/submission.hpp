#pragma once

#include <cstdint>
#include <string>

#include "services/replacement/cloud/request.hpp"
#include "state/workspace.hpp"

namespace kivo::replacement {

// What the page sends: the terms it saved in the draft under this request id, and its login.
struct SubmitArguments {
  std::string project_id;
  std::string request_id;
  std::uint32_t duration = 0;
  std::uint32_t expected_price = 0;
  std::string token;
};

// submit_replacement_video: checks the terms against the stored draft, prepares (or reuses) the
// depth reference of the request's range and the people's photo addresses, then posts the request
// once. Takes PERSON_UPLOADS then FILES; FILES is let go before the uploads and PERSON_UPLOADS
// before the cloud request. Writes no draft. AppError on failure.
Started submit_replacement_video(const Workspace& workspace, const SubmitArguments& arguments);

}  // namespace kivo::replacement
