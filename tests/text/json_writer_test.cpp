/*
 * Checks the JSON output helpers of the text module: string escaping, appending a list of strings,
 * number formatting, null for non-finite numbers, and exact read-back of formatted numbers. Each
 * test walks a table of inputs and the texts they must produce.
 */
#include "text/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace quillbay::text {
namespace {

TEST(JsonString, EscapesExactlyTheSpecifiedCharacters) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\x00\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
      {"\x0b", "\"\\u000b\""},
      {"a/b", "\"a/b\""},             // slash stays raw
      {"\x7f", "\"\x7f\""},           // DEL stays raw
      {"\xc3\xa9t\xc3\xa9", "\"\xc3\xa9t\xc3\xa9\""},  // non-ASCII raw in UTF-8
      {"\xf0\x9f\x8e\x93", "\"\xf0\x9f\x8e\x93\""},    // outside the BMP raw too
      {"\xe2\x80\xa8", "\"\xe2\x80\xa8\""},            // U+2028 raw
  };
  for (const auto& c : cases) EXPECT_EQ(json_string(c.in), c.out) << c.in;
}

TEST(JsonString, ListsAreArraysOfEscapedStringsWithoutSpaces) {
  const struct {
    std::vector<std::string> in;
    const char* out;
  } cases[] = {
      {{}, "[]"},
      {{""}, "[\"\"]"},
      {{"a \"b\"", "line\nend", "caf\xc3\xa9"}, "[\"a \\\"b\\\"\",\"line\\nend\",\"caf\xc3\xa9\"]"},
  };
  for (const auto& c : cases) {
    // Starting from "x" shows that the list is appended after text already in the buffer, not
    // written over it.
    std::string out = "x";
    append_json_string_list(out, c.in);
    EXPECT_EQ(out, std::string("x") + c.out);
  }
}

TEST(NumberForm, MatchesTheSharedForm) {
  struct Case {
    double in;
    const char* out;
  };
  // Integral values keep ".0", and the digits are the shortest that read back
  // (0.30000000000000004). Plain decimal holds at 1e-5 and 1e15, while 1.5e-6 and 1e16 switch to
  // an exponent with no plus sign or padding.
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1834.52, "1834.52"},
      {60.0, "60.0"},
      {0.00001, "0.00001"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {0.0000015, "1.5e-6"},
      {1e-7, "1e-7"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {12.0, "12.0"},
      {123456789012345.6, "123456789012345.6"},
      {1.5e300, "1.5e300"},
      {-1.25e-10, "-1.25e-10"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {0.30000000000000004, "0.30000000000000004"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_number(c.in), c.out);
}

TEST(NumberForm, NonFiniteIsNullInJson) {
  for (double v : {std::nan(""), double(INFINITY), -double(INFINITY)}) {
    std::string out;
    append_json_number(out, v);
    EXPECT_EQ(out, "null");
  }
}

TEST(NumberForm, ReadsBackToTheSameValue) {
  for (double v : {1834.52, 1e-7, 3.141592653589793, 2.2250738585072014e-308, 1e21, 123.456e-3}) {
    // strtod on the formatted text must give the identical double, including the smallest normal
    // value and 1e21.
    EXPECT_EQ(std::strtod(format_number(v).c_str(), nullptr), v);
  }
}

}  // namespace
}  // namespace quillbay::text
