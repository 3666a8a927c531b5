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

}  // namespace
}  // namespace quillbay::base
