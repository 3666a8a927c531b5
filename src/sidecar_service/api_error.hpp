// The error a request handler answers with: an HTTP status and the text the page shows.
#pragma once

#include <string>

namespace quillbay::sidecar_service {

struct ApiError {
  int status = 500;
  std::string detail;
};

}  // namespace quillbay::sidecar_service
