/*
 * Checks the UTF-8 helpers: validation, repair of invalid bytes, and trimming of white space at
 * both ends.
 */
#include "text/utf8.hpp"

#include <gtest/gtest.h>

namespace quillbay::text {
namespace {

TEST(Utf8, Validity) {
  const std::pair<std::string, bool> cases[] = {{"plain ascii text", true},
                                                {"L\xC3\xB3pez \xE6\x97\xA5 \xF0\x9F\x98\x80", true},
                                                {"\xFF", false},
                                                {"\xC0\xAF", false} /* overlong */,
                                                {"\xED\xA0\x80", false} /* surrogate */,
                                                {"\xF4\x90\x80\x80", false} /* above U+10FFFF */,
                                                {"abcdefgh\xC3", false} /* cut short */,
                                                {"\x80", false}};
  for (const auto& [text, valid] : cases) EXPECT_EQ(is_valid_utf8(text), valid) << text;
}

TEST(Utf8, InvalidBytesBecomeReplacementCharacters) {
  // The literal is split because a hex escape takes every hex digit after it, so "\xFFb" would be
  // read as one escape.
  EXPECT_EQ(to_valid_utf8("a\xFF"
                          "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(to_valid_utf8("\xE6\x97"), "\xEF\xBF\xBD");  // one truncated sequence, one U+FFFD
  // Valid text, multibyte characters included, comes back unchanged.
  EXPECT_EQ(to_valid_utf8("ok \xC3\xB3"), "ok \xC3\xB3");
}

TEST(Utf8, TrimsTheWhiteSpaceSet) {
  EXPECT_EQ(trim_white_space("  Ana \t\n"), "Ana");
  // Multibyte white space is trimmed at both ends, while the inner space stays.
  EXPECT_EQ(trim_white_space("\xC2\x85\xC2\xA0\xE3\x80\x80x y\xE2\x80\xA8\xE2\x80\x8A"), "x y");
  EXPECT_EQ(trim_white_space(" \xE2\x80\x8B "), "\xE2\x80\x8B");  // U+200B is not White_Space
  // Text made only of white space, vertical tab and form feed included, trims to empty.
  EXPECT_EQ(trim_white_space(" \r\n\v\f "), "");
}

}  // namespace
}  // namespace quillbay::text
