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

}  // namespace quillbay::text
