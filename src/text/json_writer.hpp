// The one JSON text writer of the program: string escapes and the shared number form.
// Every JSON and YAML writer goes through these, so all files and answers agree byte for byte.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillbay::text {

// Appends `s` as a JSON string: quote and backslash escaped, \b \t \n \f \r for those five
// controls, \u00xx (lower-case hex) for every other character below U+0020, all else raw.
void append_json_string(std::string& out, std::string_view s);
std::string json_string(std::string_view s);

// The shared number form of finite values: shortest round-trip digits; positional notation
// for decimal exponents -5..15 (whole values get ".0"), otherwise d[.ddd]e<exp>.
// "0.0" and "-0.0" for the zeros. Must not be called with a non-finite value.
std::string format_number(double value);

// A number in JSON: the shared form, or null when the value is not finite.
void append_json_number(std::string& out, double value);

// An optional text in JSON: the string, or null when absent.
void append_json_optional_string(std::string& out, const std::optional<std::string>& s);

// A list of texts in JSON: an array of strings, without spaces.
void append_json_string_list(std::string& out, const std::vector<std::string>& values);

}  // namespace quillbay::text
