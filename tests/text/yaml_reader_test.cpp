/*
 * Checks the YAML reader and the YAML number parser. A parsed document keeps its nodes in a table
 * reached by index through node(), with root_node() for the root. A mapping's items alternate key
 * and value indices, so the value of the n-th key is items[2n+1]. The tests cover empty input,
 * scalar styles, a 128-level nesting limit that counts aliased trees, anchor order, the
 * one-document rule, line separators kept as text, agreement with libyaml, a 1024-character
 * implicit key limit and number syntax.
 */
#include "text/yaml_reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "hex_de_bruijn.hpp"
#include "text/utf8.hpp"
#include "text/yaml_scalar.hpp"

namespace quillbay::text {
namespace {

// Builds a mapping whose one value is the given number of nested empty flow sequences. For
// example, nested_flow(2) gives "k: [[]]\n", three levels counting the root.
std::string nested_flow(int levels) {
  return "k: " + std::string(static_cast<std::size_t>(levels), '[') +
         std::string(static_cast<std::size_t>(levels), ']') + "\n";
}

TEST(YamlReader, EmptyTextIsAnEmptyPlainRoot) {
  // Empty text, blank lines and a lone comment all give an empty plain scalar root rather than a
  // failure.
  for (const char* text : {"", "\n\n", "# only a comment\n"}) {
    const auto doc = parse_yaml_document(text);
    ASSERT_TRUE(doc) << text;
    EXPECT_EQ(doc->root_node().kind, YamlNode::Kind::scalar);
    EXPECT_TRUE(doc->root_node().plain);
    EXPECT_EQ(doc->root_node().value, "");
  }
}

TEST(YamlReader, ScalarsKeepTheirTextAndStyle) {
  const auto doc = parse_yaml_document("a: 12\nb: '12'\nc: \"x\\ty\"\nd: |\n  l1\n  l2\n");
  ASSERT_TRUE(doc);
  const YamlNode& root = doc->root_node();
  // Four keys give eight items, with the values at odd indices. A single-quoted 12 has the same
  // text as the plain one but is not plain. The literal block drops its indentation and keeps one
  // final line break.
  ASSERT_EQ(root.items.size(), 8u);
  EXPECT_TRUE(doc->node(root.items[1]).plain);
  EXPECT_EQ(doc->node(root.items[1]).value, "12");
  EXPECT_FALSE(doc->node(root.items[3]).plain);
  EXPECT_EQ(doc->node(root.items[3]).value, "12");
  EXPECT_EQ(doc->node(root.items[5]).value, "x\ty");
  EXPECT_FALSE(doc->node(root.items[7]).plain);
  EXPECT_EQ(doc->node(root.items[7]).value, "l1\nl2\n");
}

TEST(YamlReader, NestingIsLimitedTo128Levels) {
  // The root mapping is the first level.
  EXPECT_TRUE(parse_yaml_document(nested_flow(127)));
  // 128 brackets plus the root make 129 levels, one past the limit.
  EXPECT_FALSE(parse_yaml_document(nested_flow(128)));
}

TEST(YamlReader, NestingThroughAnAliasCounts) {
  const std::string deep = std::string(126, '[') + std::string(126, ']');
  // 1 (root) + 126 = 127 levels at the anchor; the alias inside one more sequence makes 128.
  EXPECT_TRUE(parse_yaml_document("a: &x " + deep + "\nb: [*x]\n"));
  // One more sequence around the alias makes 129 levels. An alias therefore adds the depth of the
  // tree it names at the place where it appears.
  EXPECT_FALSE(parse_yaml_document("a: &x " + deep + "\nb: [[*x]]\n"));
}

TEST(YamlReader, AliasesFollowEarlierAnchors) {
  const auto doc = parse_yaml_document("a: &v hello\nb: *v\n");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->node(doc->root_node().items[3]).value, "hello");
  EXPECT_FALSE(parse_yaml_document("a: *v\nb: &v hello\n"));
  // An alias inside the collection that its anchor names is not complete yet.
  EXPECT_FALSE(parse_yaml_document("a: &s [*s]\n"));
}

TEST(YamlReader, RejectsSecondDocumentsAndSyntaxErrors) {
  EXPECT_TRUE(parse_yaml_document("a: 1\n...\n"));
  EXPECT_TRUE(parse_yaml_document("---\na: 1\n"));
  // Anything after "...", a second "---" even with nothing after it, an unclosed flow sequence, a
  // key inside a plain value, an unclosed quote and a stray "}" are all rejected.
  const char* bad[] = {"a: 1\n...\nb: 2\n", "a: 1\n--- \nb: 2\n", "a: 1\n---\n", "a: 1\nb: [\n",
                       "a: b: c\n",         "a: 'open\n",         "a: 1\n}\n"};
  for (const char* text : bad) EXPECT_FALSE(parse_yaml_document(text)) << text;
}

TEST(YamlReader, YamlOneTwoLineSeparatorsAreOrdinaryCharacters) {
  // Written raw by a YAML 1.2 writer: U+2028, U+2029 and U+0085 are part of the text.
  const std::string raw = "a: x\xE2\x80\xA8y\nb: 'p\xE2\x80\xA9q'\nc: \"\xC2\x85\"\nd: \"\\uE000\"\n";
  const auto doc = parse_yaml_document(raw);
  ASSERT_TRUE(doc);
  const YamlNode& root = doc->root_node();
  EXPECT_EQ(doc->node(root.items[1]).value, "x\xE2\x80\xA8y");
  EXPECT_EQ(doc->node(root.items[3]).value, "p\xE2\x80\xA9q");
  EXPECT_EQ(doc->node(root.items[5]).value, "\xC2\x85");
  EXPECT_EQ(doc->node(root.items[7]).value, "\xEE\x80\x80");

  // Escapes of the private-use characters, in any case, keep their own values beside raw
  // separators.
  std::string escapes = "a: \"";
  for (char d = '0'; d <= '9'; ++d) escapes += std::string("\\uE00") + d;
  escapes += "\\ue00A\\uE00b\"\nb: x\xE2\x80\xA8\xE2\x80\xA9\xC2\x85y\n";
  const auto mixed = parse_yaml_document(escapes);
  ASSERT_TRUE(mixed);
  std::string expected;
  for (char32_t cp = 0xE000; cp <= 0xE00B; ++cp) append_utf8(expected, cp);
  EXPECT_EQ(mixed->node(mixed->root_node().items[1]).value, expected);
  EXPECT_EQ(mixed->node(mixed->root_node().items[3]).value, "x\xE2\x80\xA8\xE2\x80\xA9\xC2\x85y");
}

// The stand-in of a separator is found in one pass, however many candidates the text holds;
// a text that holds every candidate gives nothing (this one once held the reader for days).
TEST(YamlReader, StandInsForSeparatorsAreChosenInOnePass) {
  const std::string every = test::every_hex_quadruple();
  // 16^4 = 65,536 four-digit strings, plus the three digits repeated at the end, give 65,539
  // characters.
  ASSERT_EQ(every.size(), 65539u);
  EXPECT_FALSE(parse_yaml_document("a: x\xE2\x80\xA8y\nb: " + every + "\n"));
  EXPECT_FALSE(parse_yaml_document("a: \xC2\x85\nb: " + every + "\n"));

  // Every candidate but the last taken, raw or as escape digits in either case: both separators
  // still read, the second one without a stand-in left gives nothing.
  std::string taken = "a: \"";
  // Covers U+E000 up to U+F8FE. A code point divisible by 3 is written raw, remainder 1 as an
  // escape with upper-case digits, and remainder 2 with lower-case digits. Each escape is six
  // characters plus the NUL, which fits in eight bytes.
  for (char32_t cp = 0xE000; cp < 0xF8FF; ++cp) {
    if (cp % 3 == 0) {
      append_utf8(taken, cp);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, cp % 3 == 1 ? "\\u%04X" : "\\u%04x",
                    static_cast<unsigned>(cp));
      taken += escape;
    }
  }
  taken += "\"\nb: x\xE2\x80\xA8y\n";
  const auto one = parse_yaml_document(taken);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->node(one->root_node().items[3]).value, "x\xE2\x80\xA8y");
  // 0xF8FF - 0xE000 = 6,399 code points, each three bytes in UTF-8, so 19,197 bytes whether
  // written raw or escaped.
  EXPECT_EQ(one->node(one->root_node().items[1]).value.size(), 3u * (0xF8FF - 0xE000));
  EXPECT_FALSE(parse_yaml_document(taken + "c: \xE2\x80\xA9\n"));
}

// Compares two trees from the given indices down: kind, plain flag, value and item count, then
// each item pair in order. Only the nodes reached are compared, so the two node tables may number
// them differently.
bool same_tree(const YamlDocument& a, std::uint32_t ia, const YamlDocument& b, std::uint32_t ib) {
  const YamlNode& x = a.node(ia);
  const YamlNode& y = b.node(ib);
  if (x.kind != y.kind || x.plain != y.plain || x.value != y.value || x.items.size() != y.items.size())
    return false;
  for (std::size_t i = 0; i < x.items.size(); ++i)
    if (!same_tree(a, x.items[i], b, y.items[i])) return false;
  return true;
}

// The record files' simple lines are read without libyaml; the result must be libyaml's.
TEST(YamlReader, DirectReadingAgreesWithLibyaml) {
  const char* texts[] = {"id: 4c0a9e\nname: Ana L\xC3\xB3pez\ncreated_at: 2025-03-04T15:07:42.1+00:00\n",
                         "a: 'it''s'\nb: ''\nc:\nd: []\ne: null\n",
                         "p:\n- one\n- 'two: 2'\nq: x\n",
                         "k: a#b\nl: -x\nm: :x\nn: ?x\no: x]y\n",
                         "a: 'open\n",
                         "a: 'x'y'\n",
                         "a: x\n  b\n",
                         "a: x # comment\n",
                         "a: x\r\n",
                         "a:\n- \n",
                         "a:\n-\n",
                         "a: |\n  x\n",
                         "1: x\n",
                         "a: \"x\"\n",
                         "a: x\xC2\x85y\n",
                         "a: 'x\xE2\x80\xA8y'\n",
                         "a: x\n- y\n",
                         "a: b: c\n",
                         "a: x\nb: [y]\n",
                         "a: [ ]\n",
                         "a: &r x\n",
                         "a: x\n\nb: y\n",
                         "a:  x\n",
                         "a: x \n"};
  for (const char* text : texts) {
    const auto direct = parse_yaml_document(text);
    const auto libyaml = parse_yaml_document_with_libyaml(text);
    // The readers must also agree on rejection, which is why the texts include malformed ones.
    // Trees are compared only when both readers accept.
    ASSERT_EQ(direct.has_value(), libyaml.has_value()) << text;
    if (direct) {
      EXPECT_TRUE(same_tree(*direct, direct->root, *libyaml, libyaml->root)) << text;
    }
  }
  // An implicit key may be 1024 characters long, not more.
  for (const std::size_t length : {1000u, 1001u, 1024u, 1025u, 4000u}) {
    const std::string key(length, 'k');
    // The long key is tried as the first key with a scalar value and as a later key with a block
    // sequence value. Both readers must accept up to 1024 characters and reject 1025.
    for (const std::string& text : {key + ": v\n", "a: b\n" + key + ":\n- x\n"}) {
      const auto direct = parse_yaml_document(text);
      EXPECT_EQ(direct.has_value(), length <= 1024) << length;
      EXPECT_EQ(direct.has_value(), parse_yaml_document_with_libyaml(text).has_value()) << length;
    }
  }
}

TEST(YamlScalar, NumberSyntax) {
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"12", 12.0},           {"12.5", 12.5},          {".5", 0.5},
      {"1e3", 1000.0},        {"-2.5E-3", -0.0025},    {"+7", 7.0},
      {"12.", 12.0},          {"1e-400", 0.0},         {"1e999", std::nullopt},
      {"0x1F", std::nullopt}, {"", std::nullopt},      {"1e", std::nullopt},
      {".", std::nullopt},    {"1.2.3", std::nullopt}, {"inf", std::nullopt},
      {"- 1", std::nullopt}};
  // Signs, a missing integer or fraction part (".5", "12.") and exponents are accepted, and an
  // underflowing value reads as 0.0. An overflowing value, hex, empty text, a bare dot or
  // exponent, a second dot, "inf" without its dot and a space after the sign all give nothing.
  for (const auto& [text, value] : cases) EXPECT_EQ(yaml_parse_number(text), value) << text;
  EXPECT_EQ(yaml_parse_number(".inf"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(yaml_parse_number("+.Inf"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(yaml_parse_number("-.INF"), -std::numeric_limits<double>::infinity());
  // NaN is checked with isnan because it never equals itself; unlike .inf, .nan takes no sign.
  EXPECT_TRUE(std::isnan(*yaml_parse_number(".NaN")));
  EXPECT_FALSE(yaml_parse_number("-.nan"));
}

}  // namespace
}  // namespace quillbay::text
