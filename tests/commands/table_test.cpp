// The program's command table as the shell sees it through invoke_handler.
#include <gtest/gtest.h>

#include <set>

#include "commands/command_table.hpp"
#include "request_fixture.hpp"

namespace quillbay::commands {
namespace {

// Names are gathered from every table command_tables() returns, so a set smaller than the row
// count means a name repeats, even across two tables; each row must also have a non-null run.
TEST(CommandTable, HoldsEachNameOnceWithABody) {
  std::set<std::string_view> names;
  std::size_t rows = 0;
  for (auto table : command_tables()) {
    for (const CommandRow& row : table) {
      names.insert(row.name);
      ++rows;
      EXPECT_NE(row.run, nullptr) << row.name;
    }
  }
  EXPECT_EQ(names.size(), rows);
  // The set must equal this list exactly, so adding, renaming or dropping a command means editing
  // it here too.
  const std::set<std::string_view> eighteen = {
      "get_sidecar_port", "get_app_config",        "set_data_dir",    "set_auth_token",
      "create_student",   "list_students",         "delete_student",  "create_session",
      "list_sessions",    "delete_session",        "get_session_dir", "update_session_status",
      "write_transcript", "write_analysis",        "read_transcript", "read_analysis",
      "import_recording", "get_device_fingerprint"};
  EXPECT_EQ(names, eighteen);
}

// Lookup is exact: a changed case, an added or lost space or letter, or the empty name makes
// invoke_handler return false without sending any answer.
TEST(CommandTable, UnknownNamesAreNotHandledAndNotAnswered) {
  for (const char* name : {"Get_app_config", "get_app_config ", " get_app_config", "get_app_confi",
                           "get_app_configs", "GET_DEVICE_FINGERPRINT", ""}) {
    auto call = testing::make_call(name, nlohmann::json::object());
    EXPECT_FALSE(invoke_handler(call.request)) << '"' << name << '"';
    EXPECT_TRUE(call.answers->empty());
  }
}

TEST(CommandTable, InvokeHandlerRunsARowAndAnswersOnce) {
  auto call = testing::make_call("get_device_fingerprint", shell::RawBytes{});
  EXPECT_TRUE(invoke_handler(call.request));
  // One handled call gives exactly one answer; here it succeeds with a 66-byte text.
  ASSERT_EQ(call.answers->size(), 1u);
  EXPECT_TRUE(call.answers->front().ok);
  EXPECT_EQ(call.answers->front().text.size(), 66u);
}

}  // namespace
}  // namespace quillbay::commands
