// The one JSON text writer of the program: string escapes, the shared number form, and objects
// written from a field table (field_table.hpp). Every JSON and YAML writer goes through these,
// so all files and answers agree byte for byte.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/field_table.hpp"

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

// A member's value in JSON, by its type: a text, an optional text, a number, an optional number
// (null when absent) or a list of texts.
inline void append_json_value(std::string& out, std::string_view s) { append_json_string(out, s); }
inline void append_json_value(std::string& out, const std::string& s) { append_json_string(out, s); }
inline void append_json_value(std::string& out, const std::optional<std::string>& s) {
  append_json_optional_string(out, s);
}
inline void append_json_value(std::string& out, double value) { append_json_number(out, value); }
void append_json_value(std::string& out, std::optional<double> value);
inline void append_json_value(std::string& out, const std::vector<std::string>& values) {
  append_json_string_list(out, values);
}

namespace detail {

// What stands before a field's value: `{"key":` for the first field, `,"key":` for the others.
struct JsonLead {
  std::array<char, 64> text{};
  std::size_t size = 0;
};

template <class Owner, class... Members>
consteval std::array<JsonLead, sizeof...(Members)> json_leads(
    const FieldTable<Owner, Members...>& table) {
  std::array<JsonLead, sizeof...(Members)> leads{};
  for (std::size_t i = 0; i < leads.size(); ++i) {
    JsonLead& lead = leads[i];
    if (table.keys[i].size() + 4 > lead.text.size()) throw "a key too long for a JSON object's lead";
    lead.text[lead.size++] = i == 0 ? '{' : ',';
    lead.text[lead.size++] = '"';
    for (char c : table.keys[i]) lead.text[lead.size++] = c;
    lead.text[lead.size++] = '"';
    lead.text[lead.size++] = ':';
  }
  return leads;
}

// The leads of a table's fields.
template <const auto& table>
inline constexpr auto json_leads_of = json_leads(table);

}  // namespace detail

// `value` as a JSON object: the fields of `table` in order, each key (plain, so written as it
// stands) and the member's value; no blanks. The leads before the values are made once, when
// the program is compiled, so an object costs no more than one written out by hand.
template <const auto& table, class Owner>
void append_json_object(std::string& out, const Owner& value) {
  std::size_t i = 0;
  for_each_field(table, [&](const auto& field) {
    const detail::JsonLead& lead = detail::json_leads_of<table>[i];
    out.append(lead.text.data(), lead.size);
    ++i;
    append_json_value(out, value.*field.member);
  });
  out.push_back('}');
}

template <const auto& table, class Owner>
std::string json_object(const Owner& value) {
  std::string out;
  append_json_object<table>(out, value);
  return out;
}

}  // namespace quillbay::text
