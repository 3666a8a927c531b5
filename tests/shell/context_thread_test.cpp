#include <gtest/gtest.h>

#include <pthread.h>

#include <stdexcept>

#include "startup/startup.hpp"

namespace quillbay::startup {
namespace {

TEST(ContextThread, BuildsOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  char name[32] = {};
  auto built = build_context_on_thread([&] {
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
    pthread_getname_np(pthread_self(), name, sizeof name);
    context::AppContext result;
    result.product_name = "Quillbay";
    return result;
  });
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(built->product_name, "Quillbay");
  EXPECT_EQ(stack, kContextThreadStack);
  EXPECT_EQ(stack, 8388608u);
  EXPECT_STREQ(name, "app-context");
}

TEST(ContextThread, AFailedBuildIsReportedWithTheThreadsMessage) {
  auto built = build_context_on_thread(
      []() -> context::AppContext { throw std::runtime_error("bad window pattern"); });
  ASSERT_FALSE(built.has_value());
  EXPECT_FALSE(built.error().thread_not_created);
  EXPECT_EQ(built.error().message, "bad window pattern");
}

// The error's fields are the case's own (the error is built in the test): an error aggregate with
// its string, brace-initialised inside this one, makes GCC 12 at -O3 warn in the table's clean-up
// path that the string may be used uninitialised (a false positive).
struct FatalCase {
  const char* name;
  bool thread_not_created;
  std::string message;
  std::string standard_error;  // the whole of it, as a regular expression
};
void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.name; }

class FailedContextBuild : public testing::TestWithParam<FatalCase> {};

TEST_P(FailedContextBuild, ReportsOnStandardErrorAndEndsWith101) {
  const ContextThreadError error{GetParam().thread_not_created, GetParam().message};
  EXPECT_EXIT(fail_context_build(error), testing::ExitedWithCode(101), GetParam().standard_error);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailedContextBuild,
    testing::Values(FatalCase{"build_failed", false, "bad window pattern",
                              "^thread 'app-context' failed: bad window pattern\n"
                              "the generated application context panicked during its creation\n$"},
                    FatalCase{
                        "thread_not_created", true, "Resource temporarily unavailable (os error 11)",
                        "^unable to create thread with 8MiB stack: Resource temporarily unavailable "
                        "\\(os error 11\\)\n$"}),
    [](const testing::TestParamInfo<FatalCase>& param_info) {
      return std::string(param_info.param.name);
    });

}  // namespace
}  // namespace quillbay::startup
