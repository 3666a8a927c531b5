// The result of an operation that may fail: its value, or the error text, which reaches the page
// (or the log) unchanged.
#pragma once

#include <expected>
#include <string>

namespace quillbay {

template <class T>
using Result = std::expected<T, std::string>;

}  // namespace quillbay
