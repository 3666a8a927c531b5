// The configuration and fingerprint rows.
#include <gtest/gtest.h>

#include "../config/temp_home.hpp"
#include "commands/config_commands.hpp"
#include "config/config_file.hpp"
#include "config/fingerprint.hpp"
#include "request_fixture.hpp"
#include "text/json_writer.hpp"

namespace quillbay::commands {
namespace {

using config::AppConfig;
using config::ConfigState;
using nlohmann::json;
using testing::Answer;
using testing::failure;
using testing::make_call;
using testing::ok;

// Shorthand for an absent auth token in expected AppConfig values.
const std::optional<std::string> none;

// A ConfigState holding data dir "/d", device id "i" and token "t", registered in a fresh
// ManagedState; each test builds its own, so no change carries over.
struct Managed {
  std::shared_ptr<ConfigState> config = std::make_shared<ConfigState>(AppConfig{"/d", "i", "t"});
  std::shared_ptr<shell::ManagedState> state = std::make_shared<shell::ManagedState>();
  Managed() { state->manage(config); }
};

// Dispatches against the configuration rows only and expects exactly one answer; returns an empty
// Answer when none came.
Answer invoke(std::string name, shell::Payload payload, std::shared_ptr<shell::ManagedState> state) {
  auto call = make_call(std::move(name), std::move(payload), std::move(state));
  const std::span<const CommandRow> tables[] = {config_command_rows()};
  EXPECT_TRUE(dispatch(tables, call.request));
  EXPECT_EQ(call.answers->size(), 1u);
  return call.answers->empty() ? Answer{} : call.answers->front();
}

// The refusal a configuration command gives when no ConfigState is managed.
std::string not_managed(std::string_view command) {
  return text::json_string("state not managed for field `state` on command `" + std::string(command) +
                           "`. You must call `.manage()` before using this command");
}

// The payload is never read, whether object, array or bytes; only a missing state fails, and an
// absent token is written as null.
TEST(ConfigCommands, GetAppConfigAnswersTheCompactFormWhateverThePayload) {
  Managed m;
  m.config->config.auth_token.reset();
  const Answer expected = ok(R"({"dataDir":"/d","deviceId":"i","authToken":null})");
  EXPECT_EQ(invoke("get_app_config", json::object(), m.state), expected);
  EXPECT_EQ(invoke("get_app_config", json{{"state", 1}, {"x", 2}}, m.state), expected);
  EXPECT_EQ(invoke("get_app_config", json::array(), m.state), expected);
  EXPECT_EQ(invoke("get_app_config", shell::RawBytes{1, 2}, m.state), expected);
  EXPECT_EQ(invoke("get_app_config", json::object(), nullptr), failure(not_managed("get_app_config")));
}

TEST(ConfigCommands, SetAuthTokenClearsOnAbsentNullOrNonObjectPayload) {
  testing::TempHome home;
  // A missing token key, a null token and a payload that is not an object all clear the token;
  // each pass starts from token "t" and leaves the file in its two-space indented form.
  for (json payload : {json::object(), json{{"token", nullptr}}, json::array({"t"}), json("t")}) {
    Managed m;
    EXPECT_EQ(invoke("set_auth_token", payload, m.state), ok("null")) << payload.dump();
    EXPECT_EQ(m.config->copy(), (AppConfig{"/d", "i", none}));
    EXPECT_EQ(testing::read_bytes(home.config_file()),
              "{\n  \"dataDir\": \"/d\",\n  \"deviceId\": \"i\",\n  \"authToken\": null\n}");
  }
}

TEST(ConfigCommands, SetAuthTokenStoresATextAndRefusesOtherTypes) {
  testing::TempHome home;
  Managed m;
  EXPECT_EQ(invoke("set_auth_token", json{{"token", "abc"}}, m.state), ok("null"));
  EXPECT_EQ(m.config->copy().auth_token, "abc");
  const std::string written = testing::read_bytes(home.config_file());

  // A wrong type or a bytes payload is refused before anything changes: the record and the file's
  // bytes stay as the "abc" call left them.
  EXPECT_EQ(
      invoke("set_auth_token", json{{"token", 7}}, m.state),
      failure(
          R"("invalid args `token` for command `set_auth_token`: invalid type: integer `7`, expected a string")"));
  EXPECT_EQ(
      invoke("set_auth_token", shell::RawBytes{}, m.state),
      failure(
          R"("invalid args `token` for command `set_auth_token`: command set_auth_token expected a value for key token but the IPC call used a bytes payload")"));
  EXPECT_EQ(m.config->copy().auth_token, "abc");
  EXPECT_EQ(testing::read_bytes(home.config_file()), written);
}

TEST(ConfigCommands, SetDataDirTakesTheAppAndAText) {
  testing::TempHome home;
  Managed m;
  // The folder text is stored as given, spaces kept, and the file matches stored_form of the new
  // record.
  EXPECT_EQ(invoke("set_data_dir", json{{"dataDir", " /new "}}, m.state), ok("null"));
  EXPECT_EQ(m.config->copy(), (AppConfig{" /new ", "i", "t"}));
  EXPECT_EQ(testing::read_bytes(home.config_file()), config::stored_form(AppConfig{" /new ", "i", "t"}));

  EXPECT_EQ(
      invoke("set_data_dir", json::object(), m.state),
      failure(
          R"("invalid args `dataDir` for command `set_data_dir`: command set_data_dir missing required key dataDir")"));
  EXPECT_EQ(
      invoke("set_data_dir", json{{"dataDir", nullptr}}, m.state),
      failure(
          R"("invalid args `dataDir` for command `set_data_dir`: invalid type: null, expected a string")"));
  EXPECT_EQ(
      invoke("set_data_dir", json{{"dataDir", 5}}, m.state),
      failure(
          R"("invalid args `dataDir` for command `set_data_dir`: invalid type: integer `5`, expected a string")"));
  EXPECT_EQ(
      invoke("set_data_dir", shell::RawBytes{'x'}, m.state),
      failure(
          R"("invalid args `dataDir` for command `set_data_dir`: command set_data_dir expected a value for key dataDir but the IPC call used a bytes payload")"));
  // The state comes before the page argument.
  EXPECT_EQ(invoke("set_data_dir", json::object(), nullptr), failure(not_managed("set_data_dir")));
  // None of the refused calls changed the stored folder.
  EXPECT_EQ(m.config->copy().data_dir, " /new ");
}

// config.json cannot be written (a file stands where its folder should be): each setter answers
// the failure and the record stays the one the file held, so get_app_config shows no change.
TEST(ConfigCommands, SettersWhoseWriteFailsAnswerTheErrorAndKeepTheRecord) {
  testing::TempHome home;
  // A plain file named xdg stands where the configuration folder should be created, so every write
  // fails with the system's "Not a directory" text.
  testing::write_bytes(home.root() / "xdg", "not a folder");
  const Answer refused = failure(text::json_string("Not a directory (os error 20)"));
  Managed m;
  EXPECT_EQ(invoke("set_auth_token", json{{"token", nullptr}}, m.state), refused);
  EXPECT_EQ(invoke("set_auth_token", json{{"token", "new"}}, m.state), refused);
  EXPECT_EQ(invoke("set_data_dir", json{{"dataDir", "/new"}}, m.state), refused);
  // Even the clearing call left token "t" in place: a setter whose write fails answers the error
  // and keeps the record as it was.
  EXPECT_EQ(invoke("get_app_config", json::object(), m.state),
            ok(R"({"dataDir":"/d","deviceId":"i","authToken":"t"})"));
}

TEST(ConfigCommands, GetDeviceFingerprintNeedsNoStateAndReadsNoPayload) {
  const Answer expected = ok(text::json_string(config::get_device_fingerprint()));
  // A JSON string of 66 characters, the quotes included; the same answer comes whatever the
  // payload and with no state managed.
  ASSERT_EQ(expected.text.size(), 66u);
  EXPECT_EQ(invoke("get_device_fingerprint", json::object(), nullptr), expected);
  EXPECT_EQ(invoke("get_device_fingerprint", shell::RawBytes{'x'}, nullptr), expected);
  EXPECT_EQ(invoke("get_device_fingerprint", json(5), nullptr), expected);
}

}  // namespace
}  // namespace quillbay::commands
