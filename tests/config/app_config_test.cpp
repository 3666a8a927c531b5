/*
 * Pins down the two written forms of an AppConfig and what read_app_config accepts. stored_form
 * gives five indented lines with no final line end, compact_form one line without spaces; both
 * print an absent field as null and escape strings with one fixed table. A record reads back
 * unchanged from either form, and the reader takes only an object, or an array of exactly three,
 * whose known keys hold text or null.
 */
#include <gtest/gtest.h>

#include "config/app_config.hpp"

namespace quillbay::config {
namespace {

using namespace std::string_literals;

// Stands for an absent field; the AppConfig fields go dataDir, deviceId, authToken in that order.
const std::optional<std::string> none;

TEST(AppConfigForms, StoredFormIsFiveLinesWithoutFinalLineEnd) {
  AppConfig config{"/home/ana/quillbay", std::string(64, 'a'), none};
  EXPECT_EQ(stored_form(config),
            "{\n"
            "  \"dataDir\": \"/home/ana/quillbay\",\n"
            "  \"deviceId\": \"" +
                std::string(64, 'a') +
                "\",\n"
                "  \"authToken\": null\n"
                "}");
}

TEST(AppConfigForms, CompactFormIsOneLineWithoutSpaces) {
  // An empty text is written as "" and not as null, so present-but-empty stays apart from absent.
  EXPECT_EQ(compact_form(AppConfig{}), R"({"dataDir":null,"deviceId":null,"authToken":null})");
  EXPECT_EQ(compact_form(AppConfig{"C:\\quillbay", "id", ""}),
            R"({"dataDir":"C:\\quillbay","deviceId":"id","authToken":""})");
}

TEST(AppConfigForms, StoredFormDoublesABackslash) {
  AppConfig config{"C:\\quillbay", none, "t"};
  EXPECT_EQ(stored_form(config),
            "{\n  \"dataDir\": \"C:\\\\quillbay\",\n  \"deviceId\": null,\n  \"authToken\": \"t\"\n}");
}

struct EscapeCase {
  std::string value;
  std::string written;
};

TEST(AppConfigForms, ValuesUseExactlyTheEscapeTable) {
  const EscapeCase cases[] = {
      {"\"", R"(\")"},
      {"\\", R"(\\)"},
      {"\b\t\n\f\r", R"(\b\t\n\f\r)"},
      {"\x1f", R"(\u001f)"},
      {std::string(1, '\0'), R"(\u0000)"},
      {"\x01\x0b\x0e", R"(\u0001\u000b\u000e)"},
      {"\x7f", "\x7f"},
      {"a/b", "a/b"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) {
    AppConfig config{none, none, c.value};
    // The message gives the value's size rather than its bytes, since they may not print.
    EXPECT_EQ(compact_form(config),
              R"({"dataDir":null,"deviceId":null,"authToken":")" + c.written + "\"}")
        << "value bytes: " << c.value.size();
  }
}

// An empty dataDir, a control byte, UTF-8, DEL, a quote and a backslash all survive both forms.
TEST(AppConfigForms, StoredFormReadsBackToTheSameRecord) {
  AppConfig config{"", "\x1f\xc3\xa9/\x7f", "tok\"en\\"};
  EXPECT_EQ(read_app_config(stored_form(config)), config);
  EXPECT_EQ(read_app_config(compact_form(config)), config);
}

struct ReadCase {
  const char* name;
  std::string bytes;
  std::optional<AppConfig> expected;
};

TEST(AppConfigReader, AcceptsAndRefusesExactlyTheListedForms) {
  const AppConfig empty{};
  const ReadCase cases[] = {
      {"empty object", "{}", empty},
      {"all three texts", R"({"dataDir":"/d","deviceId":"id","authToken":"t"})",
       AppConfig{"/d", "id", "t"}},
      {"nulls are absent", R"({"dataDir":null,"deviceId":null,"authToken":null})", empty},
      {"empty text is present", R"({"dataDir":""})", AppConfig{"", none, none}},
      {"byte-order mark", "\xEF\xBB\xBF{}", std::nullopt},
      {"empty text", "", std::nullopt},
      {"only blanks", " \t\r\n", std::nullopt},
      {"null", "null", std::nullopt},
      {"true", "true", std::nullopt},
      {"false", "false", std::nullopt},
      {"number", "5", std::nullopt},
      {"string", R"("x")", std::nullopt},
      {"empty array", "[]", std::nullopt},
      {"two elements", R"(["/d",null])", std::nullopt},
      {"three elements", R"(["/d",null,"tok"])", AppConfig{"/d", none, "tok"}},
      {"four elements", R"(["/d",null,"tok",null])", std::nullopt},
      {"array element a number", R"(["/d",1,null])", std::nullopt},
      {"array element an array", R"([[],null,null])", std::nullopt},
      {"known key twice, both null", R"({"dataDir":null,"dataDir":null})", std::nullopt},
      {"known key twice, texts", R"({"authToken":"a","deviceId":"d","authToken":"b"})", std::nullopt},
      {"other key twice", R"({"x":1,"x":[1,{"dataDir":5}],"dataDir":"d"})", AppConfig{"d", none, none}},
      {"token a number", R"({"authToken":5})", std::nullopt},
      {"token a boolean", R"({"authToken":true})", std::nullopt},
      {"token an object", R"({"authToken":{}})", std::nullopt},
      {"token an array", R"({"authToken":["t"]})", std::nullopt},
      {"text after the brace", R"({"dataDir":"d"} x)", std::nullopt},
      {"second object", "{}{}", std::nullopt},
      {"comma after last member", R"({"dataDir":"d",})", std::nullopt},
      {"comment", "/* c */{}", std::nullopt},
      {"trailing blanks", "{\"dataDir\":\"d\"} \t\r\n \n", AppConfig{"d", none, none}},
      {"leading blanks", " \r\n\t{}", empty},
      {"CRLF line ends", "{\r\n  \"dataDir\": \"d\",\r\n  \"deviceId\": null\r\n}\r\n",
       AppConfig{"d", none, none}},
      {"wrong-case key", R"({"DataDir":"d","deviceId":"i"})", AppConfig{none, "i", none}},
      {"escaped key", R"({"data\u0044ir":"d"})", AppConfig{"d", none, none}},
      {"escaped value", R"({"authToken":"a\u001fb\/"})",
       AppConfig{none, none,
                 "a\x1f"
                 "b/"}},
      {"not UTF-8 in an other value", "{\"x\":\"\xC3\x28\"}", std::nullopt},
      {"not UTF-8 outside strings", "{}\xFF", std::nullopt},
      {"lone surrogate escape", R"({"authToken":"\ud800"})", std::nullopt},
      {"NUL after the value", "{}\0x"s, std::nullopt},
      {"NUL after the value, then nothing", "{\"dataDir\":\"d\"}\0"s, std::nullopt},
      {"NUL before the value", "\0{}"s, std::nullopt},
      {"NUL inside a string", "{\"x\":\"\0\"}"s, std::nullopt},
      {"escaped NUL in a value", R"({"authToken":"\u0000"})",
       AppConfig{none, none, std::string(1, '\0')}},
  };
  // An expected of std::nullopt means the reader must refuse those bytes.
  for (const auto& c : cases) {
    EXPECT_EQ(read_app_config(c.bytes), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace quillbay::config
