/*
 * Builds a command's arguments from the request's JSON payload and answers the request. Each Args
 * getter first returns an empty skipped error when an earlier value failed, then looks the key up,
 * checks that it is present and of the right JSON type, and on failure records the text through
 * fail(), so that reject_if_failed answers only the first. Every argument error is wrapped by
 * invalid_args around a missing-key, wrong-type or bytes-payload detail; describe_json_value names
 * the value found, giving whole doubles beyond the 64-bit ranges in the page's plain digits.
 */
#include "commands/command_args.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "text/json_writer.hpp"

namespace quillbay::commands {

using nlohmann::json;

std::unexpected<std::string> Args::fail(std::string message) {
  // Only reached while nothing has failed, since every getter checks failed() first, so this keeps
  // the first failure.
  first_error_ = message;
  return std::unexpected<std::string>(std::move(message));
}

bool Args::reject_if_failed() {
  if (!first_error_) return false;
  reject(request_, *first_error_);
  return true;
}

std::string Args::state_not_managed(std::string_view key) const {
  std::string out = "state not managed for field `";
  out += key;
  out += "` on command `";
  out += request_.name;
  out += "`. You must call `.manage()` before using this command";
  return out;
}

std::string Args::invalid_args(std::string_view key, std::string_view detail) const {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += request_.name;
  out += "`: ";
  out += detail;
  return out;
}

// A 5 found where a string was expected gives "invalid args `k` for command `c`: invalid type:
// integer `5`, expected a string".
std::string Args::wrong_type(std::string_view key, const json& found, std::string_view expected) const {
  std::string detail = "invalid type: ";
  detail += describe_json_value(found);
  detail += ", expected ";
  detail += expected;
  return invalid_args(key, detail);
}

Result<const json*> Args::lookup(std::string_view key) {
  // A bytes payload has no keys: any key asked of it fails with this error.
  if (std::holds_alternative<shell::RawBytes>(request_.payload)) {
    std::string detail = "command ";
    detail += request_.name;
    detail += " expected a value for key ";
    detail += key;
    detail += " but the IPC call used a bytes payload";
    return fail(invalid_args(key, detail));
  }
  const json& payload = std::get<json>(request_.payload);
  // A payload that is not an object counts as having no keys, so required keys report as missing
  // and optional ones as none.
  if (!payload.is_object()) return nullptr;
  auto it = payload.find(key);
  if (it == payload.end()) return nullptr;
  return &*it;
}

namespace {
std::string missing_key(std::string_view command, std::string_view key) {
  std::string out = "command ";
  out += command;
  out += " missing required key ";
  out += key;
  return out;
}
}  // namespace

Result<std::string> Args::text(std::string_view key) {
  // A skipped value carries an empty error; the row returns at reject_if_failed before reading it.
  if (failed()) return skipped();
  auto found = lookup(key);
  if (!found) return std::unexpected(found.error());
  // For example "invalid args `topic` for command `create_session`: command create_session missing
  // required key topic".
  if (!*found) return fail(invalid_args(key, missing_key(request_.name, key)));
  if (!(*found)->is_string()) return fail(wrong_type(key, **found, "a string"));
  return (*found)->get<std::string>();
}

Result<std::optional<std::string>> Args::optional_text(std::string_view key) {
  if (failed()) return skipped();
  auto found = lookup(key);
  if (!found) return std::unexpected(found.error());
  // Absent and JSON null both give an empty optional; any other value that is not a string is a
  // type error.
  if (!*found || (*found)->is_null()) return std::optional<std::string>();
  if (!(*found)->is_string()) return fail(wrong_type(key, **found, "a string"));
  return std::optional<std::string>((*found)->get<std::string>());
}

Result<double> Args::number(std::string_view key) {
  if (failed()) return skipped();
  auto found = lookup(key);
  if (!found) return std::unexpected(found.error());
  if (!*found) return fail(invalid_args(key, missing_key(request_.name, key)));
  if (!(*found)->is_number()) return fail(wrong_type(key, **found, number_kind));
  // is_number admits integers, unsigned integers and floats alike; each is converted to a double
  // here.
  return (*found)->get<double>();
}

Result<std::optional<double>> Args::optional_number(std::string_view key) {
  if (failed()) return skipped();
  auto found = lookup(key);
  if (!found) return std::unexpected(found.error());
  if (!*found || (*found)->is_null()) return std::optional<double>();
  if (!(*found)->is_number()) return fail(wrong_type(key, **found, number_kind));
  return std::optional<double>((*found)->get<double>());
}

Result<std::vector<std::string>> Args::text_list(std::string_view key) {
  if (failed()) return skipped();
  auto found = lookup(key);
  if (!found) return std::unexpected(found.error());
  if (!*found) return fail(invalid_args(key, missing_key(request_.name, key)));
  if (!(*found)->is_array()) return fail(wrong_type(key, **found, "a sequence"));
  std::vector<std::string> list;
  list.reserve((*found)->size());
  for (const json& element : **found) {
    // The first element that is not a string fails the whole list, and the error names that
    // element, not the array.
    if (!element.is_string()) return fail(wrong_type(key, element, "a string"));
    list.push_back(element.get<std::string>());
  }
  return list;
}

namespace {

// nlohmann keeps a whole number outside the 64-bit integer ranges as a double, so its written
// form is lost. The page's JSON.stringify writes every whole number below 1e21 in plain digits
// (the shortest digits that read back to the same double, padded with zeros), and larger ones
// with an exponent. A whole double in that band was therefore sent as an integer.
bool sent_as_big_integer(double v) {
  constexpr double two_pow_64 = 18446744073709551616.0;
  constexpr double minus_two_pow_63 = -9223372036854775808.0;
  // Whole doubles from 2^64 up or from -2^63 down, below 1e21 in magnitude: nlohmann stores
  // smaller whole numbers as integers, and JSON.stringify writes 1e21 and above with an exponent.
  return std::isfinite(v) && std::trunc(v) == v && (v >= two_pow_64 || v <= minus_two_pow_63) &&
         std::fabs(v) < 1e21;
}

// Plain digits of a whole double of at least 2^63 in magnitude, as JSON.stringify writes it:
// 2^64 gives 18446744073709552000.
std::string big_integer_digits(double v) {
  char buf[64];
  // The shortest scientific form, e.g. 2^64 gives "1.8446744073709552e+19"; a failed conversion
  // leaves an empty view, which yields "0" below.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, ec == std::errc() ? static_cast<std::size_t>(end - buf) : 0);
  std::string out;
  if (sci.starts_with('-')) {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  if (e == std::string_view::npos) return out + "0";
  std::size_t digits = 0;
  for (char c : sci.substr(0, e)) {
    if (c == '.') continue;
    out.push_back(c);
    ++digits;
  }
  const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
  // Pads with zeros up to exponent + 1 digits: 17 digits and exponent 19 add three zeros, giving
  // 18446744073709552000.
  if (exponent + 1 > static_cast<int>(digits)) {
    out.append(static_cast<std::size_t>(exponent + 1) - digits, '0');
  }
  return out;
}

}  // namespace

std::string describe_json_value(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case json::value_t::number_float: {
      // Such a double was written by the page as an integer, so it is named as one rather than as
      // floating point.
      if (sent_as_big_integer(value.get<double>())) {
        return "integer `" + big_integer_digits(value.get<double>()) + "`";
      }
      std::string out = "floating point `";
      text::append_json_number(out, value.get<double>());
      return out + "`";
    }
    case json::value_t::string:
      // The string is quoted and escaped as JSON: a value x shows as "x".
      return "string " + text::json_string(value.get_ref<const std::string&>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "bytes";  // binary values never come from parsed JSON text
  }
}

void resolve(shell::CommandRequest& request, std::string json_text) {
  request.responder.resolve(std::move(json_text));
}

void reject(shell::CommandRequest& request, std::string_view message) {
  // The message goes out as a JSON string literal, quoted and escaped.
  request.responder.reject(text::json_string(message));
}

void answer(shell::CommandRequest& request, const Result<void>& outcome) {
  if (outcome) {
    // A Result<void> success answers the JSON null.
    resolve(request, "null");
  } else {
    reject(request, outcome.error());
  }
}

}  // namespace quillbay::commands
