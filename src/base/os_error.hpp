// The text of a failure that the system reported by an error number: the system's message with
// trailing white space removed, " (os error ", the number in decimal, ")". Every part of the
// program that shows such a failure uses this one form.
#pragma once

#include <string>
#include <system_error>

namespace quillbay::base {

std::string os_error_text(int code);
std::string os_error_text(const std::error_code& ec);

}  // namespace quillbay::base
