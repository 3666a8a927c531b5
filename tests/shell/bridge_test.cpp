/*
 * Checks the shell bridge's message parsing, reply encoding, origin check and injected script
 * against fixed inputs.
 */
#include <gtest/gtest.h>

#include "shell/bridge.hpp"

namespace quillbay::shell {
namespace {

TEST(BridgeMessage, ReadsNamePayloadAndOptions) {
  // The payload and options are dumped back to show they are kept as given, including the spaces
  // in topic.
  auto message = parse_bridge_message(
      R"({"cmd":"create_session","payload":{"studentId":"a1b2c3","topic":" x "},"options":{"h":1}})");
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->name, "create_session");
  const auto& payload = std::get<nlohmann::json>(message->payload);
  EXPECT_EQ(payload.dump(), R"({"studentId":"a1b2c3","topic":" x "})");
  EXPECT_EQ(message->options.dump(), R"({"h":1})");
}

// A message with only cmd gets an empty object payload and null options; a non-object payload such
// as an array is kept as it is.
TEST(BridgeMessage, MissingPayloadIsAnEmptyObjectAndAnyJsonValueIsKept) {
  auto bare = parse_bridge_message(R"({"cmd":"list_students"})");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(std::get<nlohmann::json>(bare->payload), nlohmann::json::object());
  EXPECT_TRUE(bare->options.is_null());
  auto array = parse_bridge_message(R"({"cmd":"set_auth_token","payload":[1,2]})");
  ASSERT_TRUE(array.has_value());
  EXPECT_TRUE(std::get<nlohmann::json>(array->payload).is_array());
}

// A bytes array is turned into the RawBytes alternative of the payload variant in place of JSON.
TEST(BridgeMessage, BytesBecomeARawPayload) {
  auto message = parse_bridge_message(R"({"cmd":"x","bytes":[0,1,255]})");
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(std::get<RawBytes>(message->payload), (RawBytes{0, 1, 255}));
}

TEST(BridgeMessage, MalformedMessagesAreRefused) {
  // Refused cases: empty or truncated text, a non-object, a missing or non-string cmd, byte values
  // outside 0 to 255, and bytes that are not an array.
  for (const char* text : {"", "[]", "{}", R"({"cmd":5})", R"({"cmd":"x","bytes":[256]})",
                           R"({"cmd":"x","bytes":[-1]})", R"({"cmd":"x","bytes":"ab"})", "{"}) {
    EXPECT_FALSE(parse_bridge_message(text).has_value()) << text;
  }
}

TEST(BridgeReply, CarriesTheOutcomeInFront) {
  // The outcome is a leading 1 or 0 followed by the JSON text unchanged.
  EXPECT_EQ(encode_reply(true, "null"), "1null");
  EXPECT_EQ(encode_reply(false, "\"Student not found\""), "0\"Student not found\"");
}

TEST(BridgeOrigin, OnlyTheProgramsOwnOrigin) {
  // Path, query and fragment may follow the exact scheme and host.
  for (const char* own :
       {"quillbay://localhost", "quillbay://localhost/", "quillbay://localhost/index.html",
        "quillbay://localhost?x=1", "quillbay://localhost#top"}) {
    EXPECT_TRUE(is_own_origin(own)) << own;
  }
  for (const char* other :
       {"", "about:blank", "http://localhost/", "quillbay://localhost.evil/",
        "quillbay://localhost:8080/", "quillbay://other/", "https://quillbay://localhost/",
        "file:///index.html", "QUILLBAY://localhost/"}) {
    EXPECT_FALSE(is_own_origin(other)) << other;
  }
}

TEST(BridgeScript, DefinesTheBridgeObjectOverTheReplyHandler) {
  const std::string_view script = bridge_script();
  // Only substrings are checked: the global name, the message-handler lookup and the handler named
  // by kBridgeHandlerName.
  EXPECT_NE(script.find("\"__QUILLBAY__\""), std::string_view::npos);
  EXPECT_NE(script.find("messageHandlers"), std::string_view::npos);
  EXPECT_NE(script.find(std::string("handlers.") + kBridgeHandlerName), std::string_view::npos);
}

}  // namespace
}  // namespace quillbay::shell
