#include "base/exit.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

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

}  // namespace
}  // namespace quillbay::base
