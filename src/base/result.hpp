// The result of an operation that may fail: its value, or the error. The error is a text by
// default, which reaches the page (or the log) unchanged; a few layers carry a richer error
// (an errno, a status with its message) and name it.
#pragma once

#include <expected>
#include <string>

namespace quillbay {

template <class T, class E = std::string>
using Result = std::expected<T, E>;

}  // namespace quillbay
