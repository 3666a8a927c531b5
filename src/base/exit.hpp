// The program's end on a failure it cannot go on from (the message on standard error, exit code
// 101), and the immediate end of a process that still checks for leaks in a sanitized build.
#pragma once

#include <string_view>

namespace quillbay::base {

inline constexpr int failure_exit_code = 101;

// The code of a process whose leak check at its end found memory that nothing refers to any more
// (the code LeakSanitizer itself ends with).
inline constexpr int leak_exit_code = 23;

// Whether this build runs that check in `end_now`: a build with AddressSanitizer (g++ says so
// with __SANITIZE_ADDRESS__, clang through __has_feature).
#if defined(__SANITIZE_ADDRESS__)
#define QUILLBAY_LEAK_CHECK_AT_END 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLBAY_LEAK_CHECK_AT_END 1
#endif
#endif
#ifndef QUILLBAY_LEAK_CHECK_AT_END
#define QUILLBAY_LEAK_CHECK_AT_END 0
#endif
inline constexpr bool leak_check_at_end = QUILLBAY_LEAK_CHECK_AT_END;

// Whether the end runs the atexit handlers and the destructors of static objects (std::exit),
// or ends at once (std::_Exit). `skip` is the one to use on any thread but the main one, in a
// child after fork, or while other threads may still use what those handlers tear down.
enum class AtExit { run, skip };

// Writes `message` and a line end to standard error and ends the process with
// failure_exit_code. With `skip` the line goes straight to the descriptor, with no stdio lock
// and no allocation, so that it serves where another thread may hold that lock (or held it at a
// fork); standard error is unbuffered, so nothing written before is overtaken.
[[noreturn]] void exit_with_failure(std::string_view message, AtExit at_exit);

// Ends the process at once with `code`, as std::_Exit does: no atexit handlers, no static
// destructors. std::_Exit also skips the sanitizer's leak check at exit, so where
// `leak_check_at_end` holds this runs that check first (reachable memory is still reachable: the
// caller's stack and every thread are as they were); a leak is reported on standard error, or
// where ASAN_OPTIONS' log_path says, and the process ends with leak_exit_code instead of `code`.
// For the end after an ordinary run. exit_with_failure with `skip` does not check: it ends
// mid-work with a failure's code already, maybe in a child after fork, where memory that only the
// parent's other threads referred to would read as leaked.
[[noreturn]] void end_now(int code);

}  // namespace quillbay::base
