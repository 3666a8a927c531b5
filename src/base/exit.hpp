// The program's end on a failure it cannot go on from: the message on standard error, exit code
// 101.
#pragma once

#include <string_view>

namespace quillbay::base {

inline constexpr int failure_exit_code = 101;

// Whether the end runs the atexit handlers and the destructors of static objects (std::exit),
// or ends at once (std::_Exit). `skip` is the one to use on any thread but the main one, in a
// child after fork, or while other threads may still use what those handlers tear down.
enum class AtExit { run, skip };

// Writes `message` and a line end to standard error and ends the process with
// failure_exit_code. With `skip` the line goes straight to the descriptor, with no stdio lock
// and no allocation, so that it serves where another thread may hold that lock (or held it at a
// fork); standard error is unbuffered, so nothing written before is overtaken.
[[noreturn]] void exit_with_failure(std::string_view message, AtExit at_exit);

}  // namespace quillbay::base
