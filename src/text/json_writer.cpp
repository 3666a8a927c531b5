#include "text/json_writer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace quillbay::text {

namespace {

constexpr std::uint64_t ones = 0x0101010101010101ULL;
constexpr std::uint64_t highs = 0x8080808080808080ULL;
constexpr std::uint64_t lows = 0x7F7F7F7F7F7F7F7FULL;

// The high bit of each byte of `w` that is zero; exact (no borrow runs from byte to byte).
constexpr std::uint64_t zero_bytes(std::uint64_t w) { return ~(((w & lows) + lows) | w | lows); }

// Whether one of the eight bytes of `w` needs an escape: below 0x20, a quote or a backslash.
constexpr bool has_escape_byte(std::uint64_t w) {
  const std::uint64_t control = ~(((w & lows) + (0x80 - 0x20) * ones) | w) & highs;
  return (control | zero_bytes(w ^ ('"' * ones)) | zero_bytes(w ^ ('\\' * ones))) != 0;
}

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  // Copy runs of characters that need no escape in one go; most texts are one such run, and
  // eight bytes at a time are checked for the characters that end a run.
  size_t run = 0;
  size_t i = 0;
  while (i < s.size()) {
    if (i + 8 <= s.size()) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, sizeof w);
      if (!has_escape_byte(w)) {
        i += 8;
        continue;
      }
    }
    const size_t stop = std::min(s.size(), i + 8);
    for (; i < stop; ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      out.append(s, run, i - run);
      run = i + 1;
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 0xF]);
      }
    }
  }
  out.append(s, run, s.size() - run);
  out.push_back('"');
}

std::string json_string(std::string_view s) {
  std::string out;
  append_json_string(out, s);
  return out;
}

namespace {

// Appends the shared number form of a finite value.
void append_number_form(std::string& out, double value) {
  if (value == 0.0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }

  // Shortest round-trip digits in scientific form, e.g. "-1.83452e+03".
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (ec != std::errc()) {  // unreachable for finite doubles; keeps output valid
    out += "null";
    return;
  }
  const char* p = buf;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  // The digits without the point, then the exponent, written with its sign and at least two
  // digits.
  char digits[32];
  int n = 0;
  for (; *p != 'e'; ++p)
    if (*p != '.') digits[n++] = *p;
  const bool negative_exp = p[1] == '-';
  int exp = 0;
  for (p += 2; p < end; ++p) exp = exp * 10 + (*p - '0');
  if (negative_exp) exp = -exp;

  if (exp >= -5 && exp <= 15) {
    if (exp >= 0) {
      if (n <= exp + 1) {
        out.append(digits, static_cast<size_t>(n));
        out.append(static_cast<size_t>(exp + 1 - n), '0');
        out += ".0";
      } else {
        out.append(digits, static_cast<size_t>(exp) + 1);
        out.push_back('.');
        out.append(digits + exp + 1, static_cast<size_t>(n - exp - 1));
      }
    } else {
      out += "0.";
      out.append(static_cast<size_t>(-exp - 1), '0');
      out.append(digits, static_cast<size_t>(n));
    }
  } else {
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits + 1, static_cast<size_t>(n - 1));
    }
    out.push_back('e');
    char exp_text[8];
    const auto written = std::to_chars(exp_text, exp_text + sizeof exp_text, exp);
    out.append(exp_text, written.ptr);
  }
}

}  // namespace

std::string format_number(double value) {
  std::string out;
  append_number_form(out, value);
  return out;
}

void append_json_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  append_number_form(out, value);
}

void append_json_optional_string(std::string& out, const std::optional<std::string>& s) {
  if (s)
    append_json_string(out, *s);
  else
    out += "null";
}

void append_json_value(std::string& out, std::optional<double> value) {
  if (value)
    append_json_number(out, *value);
  else
    out += "null";
}

void append_json_string_list(std::string& out, const std::vector<std::string>& values) {
  out.push_back('[');
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out.push_back(',');
    append_json_string(out, values[i]);
  }
  out.push_back(']');
}

}  // namespace quillbay::text
