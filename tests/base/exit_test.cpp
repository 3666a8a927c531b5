#include "base/exit.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace quillbay::base {
namespace {

void say_handler_ran() { std::fputs("handler ran\n", stderr); }

[[noreturn]] void fail_after_registering_a_handler(AtExit at_exit) {
  std::atexit(say_handler_ran);
  exit_with_failure("stopping here", at_exit);
}

TEST(ExitWithFailure, WritesTheLineAndEndsWith101RunningTheHandlersOnlyWhenAsked) {
  EXPECT_EXIT(fail_after_registering_a_handler(AtExit::run), ::testing::ExitedWithCode(101),
              "^stopping here\nhandler ran\n$");
  EXPECT_EXIT(fail_after_registering_a_handler(AtExit::skip), ::testing::ExitedWithCode(101),
              "^stopping here\n$");
}

// The end without the handlers serves where another thread holds standard error's lock for good
// (or held it when the process was forked): it writes its line all the same and ends. The alarm
// ends a process that would wait on the lock instead.
[[noreturn]] void fail_while_another_thread_holds_stderr() {
  std::atomic<bool> held{false};
  std::thread([&held] {
    ::flockfile(stderr);
    held = true;
    for (;;) ::pause();
  }).detach();
  while (!held) std::this_thread::yield();
  ::alarm(5);
  exit_with_failure("stopping here", AtExit::skip);
}

TEST(ExitWithFailure, WithoutTheHandlersItNeedsNoLockOfStandardError) {
  EXPECT_EXIT(fail_while_another_thread_holds_stderr(), ::testing::ExitedWithCode(101),
              "^stopping here\n$");
}

[[noreturn]] void end_now_after_registering_a_handler(int code) {
  std::atexit(say_handler_ran);
  end_now(code);
}

TEST(EndNow, EndsWithTheCodeWithoutRunningTheHandlers) {
  EXPECT_EXIT(end_now_after_registering_a_handler(7), ::testing::ExitedWithCode(7), "^$");
}

// Memory whose one pointer is gone, allocated on a thread that has ended: no stack slot or
// register of the main thread can still hold its address for the leak check to find.
char* volatile planted = nullptr;

[[noreturn]] void end_now_after_a_leak() {
  std::thread([] {
    planted = new char[64];
    planted = nullptr;
  }).join();
  end_now(0);
}

// The sanitized build's leak check, which std::_Exit skips, runs before the end: the report on
// standard error and leak_exit_code. Without the sanitizer the end is the plain one.
TEST(EndNow, ReportsALeakAndEndsWithTheLeakCodeInASanitizedBuild) {
  if constexpr (leak_check_at_end) {
    EXPECT_EXIT(end_now_after_a_leak(), ::testing::ExitedWithCode(leak_exit_code),
                "ERROR: LeakSanitizer: detected memory leaks");
  } else {
    EXPECT_EXIT(end_now_after_a_leak(), ::testing::ExitedWithCode(0), "^$");
  }
}

}  // namespace
}  // namespace quillbay::base
