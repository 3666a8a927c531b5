#include "base/os_error.hpp"

#include <cstring>

namespace quillbay::base {

std::string os_error_text(int code) {
  char buf[256];
  // GNU strerror_r: gives a pointer to the message, in buf or a static string.
  const char* message = strerror_r(code, buf, sizeof buf);
  std::string text = message;
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' || text.back() == '\t'))
    text.pop_back();
  return text + " (os error " + std::to_string(code) + ")";
}

std::string os_error_text(const std::error_code& ec) { return os_error_text(ec.value()); }

}  // namespace quillbay::base
