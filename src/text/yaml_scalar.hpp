// How plain YAML scalars resolve under the YAML 1.2 core schema, as far as the record files
// need it: the writer quotes what would not read back as a string, the reader parses numbers.
#pragma once

#include <optional>
#include <string_view>

namespace quillbay::text {

// The number syntax the records accept: an optional sign, then digits with an optional
// fraction (or a fraction alone) and an optional exponent; or the infinity and not-a-number
// words (.inf .Inf .INF with an optional sign, .nan .NaN .NAN).
bool yaml_is_number_syntax(std::string_view plain);

// A plain scalar read as a number; nothing when it is not one or overflows to infinity.
std::optional<double> yaml_parse_number(std::string_view plain);

// The plain words that mean "absent": the empty text, ~, null, Null, NULL.
bool yaml_is_null_word(std::string_view plain);

// True when `text`, written plain, would resolve to something other than a string: a null
// word, a boolean word, an integer (decimal, 0x, 0o or 0b, with an optional sign) or a number
// of yaml_is_number_syntax.
bool yaml_plain_is_not_string(std::string_view text);

// A character that YAML does not print raw (controls other than the line feed, C1 controls,
// U+FEFF, U+FFFE, U+FFFF), or that YAML 1.1 readers such as libyaml take as a line break
// (U+2028, U+2029; U+0085 is a C1 control). Such characters are written escaped.
bool yaml_needs_escape(char32_t cp);
// Whether a valid UTF-8 text holds such a character.
bool yaml_has_escape_character(std::string_view text);

// Whether a one-line text without such characters may stand as a plain scalar in a block
// mapping: not empty, no blank at either end, no indicator at the start, no "- ", "? " or ": "
// (or those alone) at the start, no "---" or "..." at the start, no ": " or " #" inside and no
// ":" at the end.
bool yaml_plain_allowed(std::string_view text);
// The same without the ": " and " #" tests (for callers that made them already).
bool yaml_plain_start_allowed(std::string_view text);

}  // namespace quillbay::text
