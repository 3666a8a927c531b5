#include <gtest/gtest.h>

#include <pthread.h>

#include <stdexcept>

#include "lib/startup.hpp"

namespace quillbay::lib {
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

}  // namespace
}  // namespace quillbay::lib
