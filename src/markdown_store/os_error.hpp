// The text of a file-system failure: the system's message, " (os error ", the code, ")".
#pragma once

#include <string>
#include <system_error>

namespace quillbay::markdown_store {

std::string os_error_text(int code);
std::string os_error_text(const std::error_code& ec);

}  // namespace quillbay::markdown_store
