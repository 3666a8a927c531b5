// UTF-8 helpers shared by the record writers and the store: validation, decoding, the Unicode
// White_Space set used for trimming, and the replacement of invalid bytes in file names.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillbay::text {

// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view s);

// Decodes the code point at `pos` of a valid UTF-8 text and advances `pos` past it.
char32_t next_code_point(std::string_view s, std::size_t& pos);

// Appends `cp` encoded as UTF-8.
void append_utf8(std::string& out, char32_t cp);

// `s` with every ill-formed sequence replaced by U+FFFD (one per maximal invalid subpart).
std::string to_valid_utf8(std::string_view s);

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t cp);

// `s` without White_Space characters at either end (only ASCII ones when `s` is not UTF-8).
std::string_view trim_white_space(std::string_view s);

}  // namespace quillbay::text
