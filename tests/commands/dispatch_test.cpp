// What the dispatcher does when a body runs out of memory, through test-only rows.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "commands/command_args.hpp"
#include "commands/command_table.hpp"
#include "request_fixture.hpp"

namespace quillbay::commands {
namespace {

using testing::Answer;

void run_starved(shell::CommandRequest&) { throw std::bad_alloc(); }

void run_answered_then_starved(shell::CommandRequest& request) {
  resolve(request, "null");
  throw std::bad_alloc();
}

void run_broken(shell::CommandRequest&) { throw std::logic_error("a fault of the body"); }

void run_bare(shell::CommandRequest& request) { answer(request, Result<void>()); }

constexpr CommandRow test_rows[] = {{"starved", run_starved},
                                    {"answered_then_starved", run_answered_then_starved},
                                    {"broken", run_broken},
                                    {"bare", run_bare}};
const std::span<const CommandRow> test_tables[] = {test_rows};

std::vector<Answer> run(std::string name) {
  auto call = testing::make_call(std::move(name), nlohmann::json::object());
  bool handled = false;
  EXPECT_NO_THROW(handled = dispatch(test_tables, call.request));
  EXPECT_TRUE(handled);
  return *call.answers;
}

// A body that runs out of memory fails its own request with the system's text, once, and the
// program goes on; any other exception is not the dispatcher's to catch.
TEST(Dispatch, ABodyOutOfMemoryFailsItsRequestAlone) {
  EXPECT_EQ(run("starved"),
            std::vector<Answer>{testing::failure("\"Cannot allocate memory (os error 12)\"")});
  EXPECT_EQ(run("answered_then_starved"), std::vector<Answer>{testing::ok("null")});
  EXPECT_EQ(run("bare"), std::vector<Answer>{testing::ok("null")});
  auto call = testing::make_call("broken", nlohmann::json::object());
  EXPECT_THROW(dispatch(test_tables, call.request), std::logic_error);
}

}  // namespace
}  // namespace quillbay::commands
