/*
 * Checks the YAML mapping writer and yaml_number. The tests cover the exact lines written for
 * single texts, number forms, absent values and lists, refusal of invalid UTF-8, and round trips
 * through two readers. A writer takes one call per key and is then consumed by
 * std::move(w).finish(), whose result holds either the text or an error message.
 */
#include "text/yaml_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "text/yaml_reader.hpp"
#include "yaml_test_support.hpp"

namespace quillbay::text {
namespace {

// Writes one mapping with the single key k and returns its full text, assuming finish succeeds.
std::string one_text(std::string_view value) {
  YamlMappingWriter w;
  w.text("k", value);
  return std::move(w).finish().value();
}

struct StyleCase {
  std::string text;
  std::string yaml;  // the whole line(s) written for key k
  // Lets googletest print a failing parameter as its input text rather than as raw object bytes.
  friend void PrintTo(const StyleCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.text); }
};

// Runs IsWrittenExactly once for each StyleCase value listed below.
class TextForm : public ::testing::TestWithParam<StyleCase> {};

TEST_P(TextForm, IsWrittenExactly) { EXPECT_EQ(one_text(GetParam().text), GetParam().yaml); }

// Plain style stays only where the text reads back as the same string. Texts that would read as
// numbers, null, booleans or special floats are single-quoted, with inner quotes doubled; so are
// texts that start with a blank or an indicator, end with a blank or ":", or hold ": " or " #".
// Even so, "a#b", "a:b", "-x" and ":x" stay plain. Multi-line texts become literal blocks, marked
// "-" with no final line break, unmarked for one and "+" for more, with indicator 2 when the first
// line is empty or starts with a blank.
INSTANTIATE_TEST_SUITE_P(
    Texts, TextForm,
    ::testing::Values(
        StyleCase{"4c0a9e", "k: 4c0a9e\n"}, StyleCase{"Quadratic equations", "k: Quadratic equations\n"},
        StyleCase{"Ana L\xC3\xB3pez", "k: Ana L\xC3\xB3pez\n"},
        StyleCase{"2025-03-04T15:09:03.456789100+00:00", "k: 2025-03-04T15:09:03.456789100+00:00\n"},
        StyleCase{"123456", "k: '123456'\n"}, StyleCase{"012345", "k: '012345'\n"},
        StyleCase{"", "k: ''\n"}, StyleCase{"~", "k: '~'\n"}, StyleCase{"null", "k: 'null'\n"},
        StyleCase{"NULL", "k: 'NULL'\n"}, StyleCase{"true", "k: 'true'\n"},
        StyleCase{"False", "k: 'False'\n"}, StyleCase{"0x1F", "k: '0x1F'\n"},
        StyleCase{"0o17", "k: '0o17'\n"}, StyleCase{"0b101", "k: '0b101'\n"},
        StyleCase{"-12", "k: '-12'\n"}, StyleCase{".5", "k: '.5'\n"}, StyleCase{"1e5", "k: '1e5'\n"},
        StyleCase{"12.", "k: '12.'\n"}, StyleCase{"-.inf", "k: '-.inf'\n"},
        StyleCase{".NaN", "k: '.NaN'\n"}, StyleCase{"1e999", "k: '1e999'\n"},
        // YAML 1.1 words are strings under the 1.2 core schema and stay plain.
        StyleCase{"yes", "k: yes\n"}, StyleCase{"1_000", "k: 1_000\n"},
        StyleCase{"Algebra: factoring", "k: 'Algebra: factoring'\n"}, StyleCase{"a #b", "k: 'a #b'\n"},
        StyleCase{"a#b", "k: a#b\n"}, StyleCase{"ends:", "k: 'ends:'\n"}, StyleCase{"a:b", "k: a:b\n"},
        StyleCase{"-", "k: '-'\n"}, StyleCase{"- x", "k: '- x'\n"}, StyleCase{"-x", "k: -x\n"},
        StyleCase{"?", "k: '?'\n"}, StyleCase{":x", "k: :x\n"}, StyleCase{"--- x", "k: '--- x'\n"},
        StyleCase{"---", "k: '---'\n"}, StyleCase{"...x", "k: '...x'\n"}, StyleCase{" a", "k: ' a'\n"},
        StyleCase{"a ", "k: 'a '\n"}, StyleCase{"it's", "k: it's\n"}, StyleCase{"'q'", "k: '''q'''\n"},
        StyleCase{"\"q\"", "k: '\"q\"'\n"}, StyleCase{"#c", "k: '#c'\n"}, StyleCase{"[x]", "k: '[x]'\n"},
        StyleCase{"%x", "k: '%x'\n"}, StyleCase{"@x", "k: '@x'\n"}, StyleCase{"&a", "k: '&a'\n"},
        StyleCase{"*a", "k: '*a'\n"}, StyleCase{"!t", "k: '!t'\n"}, StyleCase{"|", "k: '|'\n"},
        StyleCase{">", "k: '>'\n"}, StyleCase{"`x", "k: '`x'\n"},
        // Literal blocks: indentation indicator and chomping.
        StyleCase{"a\nb", "k: |-\n  a\n  b\n"}, StyleCase{"a\n", "k: |\n  a\n"},
        StyleCase{"a\n\n", "k: |+\n  a\n\n"}, StyleCase{"\n", "k: |2+\n\n"},
        StyleCase{"\n\n", "k: |2+\n\n\n"}, StyleCase{" a\nb", "k: |2-\n   a\n  b\n"},
        StyleCase{"\na", "k: |2-\n\n  a\n"}, StyleCase{"a\n\nb", "k: |-\n  a\n\n  b\n"},
        StyleCase{"---\n...", "k: |-\n  ---\n  ...\n"}, StyleCase{"# x\ny", "k: |-\n  # x\n  y\n"},
        // Double quotes: blanks before a line end, a final blank with a line end, escapes.
        StyleCase{"a \nb", "k: \"a \\nb\"\n"}, StyleCase{"a\nb ", "k: \"a\\nb \"\n"},
        StyleCase{"\t", "k: \"\\t\"\n"}, StyleCase{"a\rb", "k: \"a\\rb\"\n"},
        StyleCase{"a\r\nb", "k: \"a\\r\\nb\"\n"}, StyleCase{"\tx\n", "k: \"\\tx\\n\"\n"},
        StyleCase{std::string("a\0b", 3), "k: \"a\\0b\"\n"}, StyleCase{"\x1B", "k: \"\\e\"\n"},
        StyleCase{"\x7F", "k: \"\\x7F\"\n"}, StyleCase{"\xC2\x80", "k: \"\\x80\"\n"},
        StyleCase{"a\xC2\x85"
                  "b",
                  "k: \"a\\Nb\"\n"},
        StyleCase{"\xE2\x80\xA8", "k: \"\\L\"\n"}, StyleCase{"\xE2\x80\xA9", "k: \"\\P\"\n"},
        StyleCase{"\xEF\xBB\xBFx", "k: \"\\uFEFFx\"\n"}, StyleCase{"\xEF\xBF\xBF", "k: \"\\uFFFF\"\n"},
        StyleCase{"\t\"\\", "k: \"\\t\\\"\\\\\"\n"},
        // Characters YAML prints raw stay raw, outside the BMP too.
        StyleCase{"\xC2\xA0x", "k: \xC2\xA0x\n"},
        StyleCase{"\xF0\x9F\x98\x80", "k: \xF0\x9F\x98\x80\n"}));

// The finite forms match format_number in the JSON tests. Infinities are .inf and -.inf, and NaN
// is .nan whatever its sign bit.
TEST(YamlNumber, Forms) {
  const std::pair<double, std::string> cases[] = {{0.0, "0.0"},
                                                  {-0.0, "-0.0"},
                                                  {1834.52, "1834.52"},
                                                  {60.0, "60.0"},
                                                  {0.00001, "0.00001"},
                                                  {1e15, "1000000000000000.0"},
                                                  {1e16, "1e16"},
                                                  {0.0000015, "1.5e-6"},
                                                  {1e-7, "1e-7"},
                                                  {-2.5, "-2.5"},
                                                  {std::numeric_limits<double>::infinity(), ".inf"},
                                                  {-std::numeric_limits<double>::infinity(), "-.inf"},
                                                  {std::nan(""), ".nan"},
                                                  {-std::nan(""), ".nan"}};
  for (const auto& [value, form] : cases) EXPECT_EQ(yaml_number(value), form) << form;
}

// An absent optional writes null and an empty list writes []. List items take the same styles as
// values, so a two-line item becomes a "|-" block and "123" is quoted. The text "null" is quoted
// so that it does not read back as an absent value.
TEST(YamlMappingWriter, ListsAndAbsentValues) {
  YamlMappingWriter w;
  w.optional_text("a", std::nullopt);
  w.optional_number("b", std::nullopt);
  w.text_list("c", {});
  w.text_list("d", {"one", "two\nlines", "123"});
  w.optional_text("e", std::string("null"));
  EXPECT_EQ(std::move(w).finish().value(),
            "a: null\nb: null\nc: []\nd:\n- one\n- |-\n  two\n  lines\n- '123'\ne: 'null'\n");
}

// One bad byte in any value makes finish fail as a whole, and the error names the key whose value
// was bad.
TEST(YamlMappingWriter, InvalidUtf8CannotBeWritten) {
  YamlMappingWriter w;
  w.text("name", "ok");
  w.text("topic", "bad \xFF byte");
  const auto result = std::move(w).finish();
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("topic"), std::string::npos);
}

// Every tricky text reads back unchanged, as a value and as a list item, through this program's
// reader and through libyaml alone.
TEST(YamlMappingWriter, TrickyTextsReadBack) {
  // The texts cover the quoting rules, chomping cases, escapes and separators from the exact-form
  // cases above.
  const std::string texts[] = {"123456",
                               "true",
                               "null",
                               "",
                               "~",
                               "0x1F",
                               ".5",
                               "yes",
                               "a: b",
                               "a #b",
                               "-",
                               "--- x",
                               "  lead",
                               "trail  ",
                               "\n",
                               "a\n\n",
                               " a\nb",
                               "a \nb",
                               "\t",
                               "\r",
                               "x\xC2\x85y",
                               "x\xE2\x80\xA8y",
                               "\xE2\x80\xA9",
                               "it's",
                               "'",
                               "\"",
                               "\\",
                               "a\n  b\n",
                               "\n\na\n\n\n",
                               "l\xC3\xB3pez",
                               "...",
                               "?",
                               ": x",
                               "a:",
                               "#",
                               std::string("\0", 1),
                               "\xEF\xBB\xBF",
                               "last line\n",
                               " ",
                               "- a\n- b",
                               ": ",
                               " #",
                               "a\tb\r\nc"};
  // Each text is written twice: as the value of k, and as the first item of l before "x". This
  // checks both the value path and the list-item path.
  for (const std::string& t : texts) {
    YamlMappingWriter w;
    w.text("k", t);
    w.text_list("l", {t, "x"});
    // Every text here is valid UTF-8, so finish must succeed and value() is taken directly.
    const std::string yaml = std::move(w).finish().value();

    const std::optional<YamlDocument> doc = parse_yaml_document(yaml);
    ASSERT_TRUE(doc) << yaml;
    const YamlNode& root = doc->root_node();
    ASSERT_EQ(root.kind, YamlNode::Kind::mapping);
    // Four items: key k, its value, key l and the sequence.
    ASSERT_EQ(root.items.size(), 4u);
    EXPECT_EQ(doc->node(root.items[1]).value, t) << yaml;
    const YamlNode& list = doc->node(root.items[3]);
    ASSERT_EQ(list.kind, YamlNode::Kind::sequence) << yaml;
    EXPECT_EQ(doc->node(list.items[0]).value, t) << yaml;

    // libyaml reports scalars in event order ("k", t, "l", t, "x"), so the text sits at positions
    // 1 and 3 of five.
    const auto scalars = test::libyaml_scalars(yaml);
    ASSERT_TRUE(scalars) << yaml;
    ASSERT_EQ(scalars->size(), 5u) << yaml;
    EXPECT_EQ((*scalars)[1], t) << yaml;
    EXPECT_EQ((*scalars)[3], t) << yaml;
  }
}

}  // namespace
}  // namespace quillbay::text
