/*
 * Resolves plain scalars the way the record files need: the writer asks whether a text would read
 * back as a string (yaml_plain_is_not_string, yaml_plain_allowed) or needs escapes, and the reader
 * turns plain numbers into doubles. The syntax tests (yaml_is_number_syntax, is_integer_syntax,
 * yaml_is_null_word) are pure string checks. yaml_parse_number reuses yaml_is_number_syntax before
 * converting, so both sides agree on what counts as a number.
 */
#include "text/yaml_scalar.hpp"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <string>

#include "text/utf8.hpp"

#include <locale.h>

namespace quillbay::text {

namespace {

// Characters that may not open a plain scalar; '-', '?' and ':' are checked separately because
// they block only when followed by a blank or standing alone.
bool is_indicator(char c) {
  switch (c) {
    case '#':
    case ',':
    case '[':
    case ']':
    case '{':
    case '}':
    case '&':
    case '*':
    case '!':
    case '|':
    case '>':
    case '\'':
    case '"':
    case '%':
    case '@':
    case '`': return true;
    default: return false;
  }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// False on an empty text, so a bare sign or a lone "0x" never passes as digits.
bool all_of(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}

bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_oct(char c) { return c >= '0' && c <= '7'; }
bool is_bin(char c) { return c == '0' || c == '1'; }

std::string_view drop_sign(std::string_view s) {
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  return s;
}

bool is_special_float(std::string_view s) {
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return true;
  s = drop_sign(s);
  return s == ".inf" || s == ".Inf" || s == ".INF";
}

bool is_integer_syntax(std::string_view s) {
  s = drop_sign(s);
  if (all_of(s, is_digit)) return true;
  // The prefix must be followed by at least one digit: "0x1F" and "-0o17" pass, "0x" does not.
  if (s.size() > 2 && s[0] == '0') {
    const std::string_view digits = s.substr(2);
    if (s[1] == 'x') return all_of(digits, is_hex);
    if (s[1] == 'o') return all_of(digits, is_oct);
    if (s[1] == 'b') return all_of(digits, is_bin);
  }
  return false;
}

// C-locale number parsing, whatever locale the program runs in.
locale_t c_locale() {
  // Created once and kept for the program's life, so strtod_l reads '.' as the decimal point in
  // any locale.
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

// The fraction may stand alone or the integer part may end in a dot (".5" and "5." pass, "."
// fails), and an exponent needs at least one digit ("1e" fails, "1e+3" passes).
bool yaml_is_number_syntax(std::string_view plain) {
  if (is_special_float(plain)) return true;
  std::string_view s = drop_sign(plain);
  std::size_t i = 0;
  const std::size_t int_start = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  const bool int_digits = i > int_start;
  bool frac_digits = false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    const std::size_t frac_start = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    frac_digits = i > frac_start;
  }
  if (!int_digits && !frac_digits) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t exp_start = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    if (i == exp_start) return false;
  }
  return i == s.size();
}

std::optional<double> yaml_parse_number(std::string_view plain) {
  if (!yaml_is_number_syntax(plain)) return std::nullopt;
  if (is_special_float(plain)) {
    if (plain == ".nan" || plain == ".NaN" || plain == ".NAN") return std::nan("");
    return plain.front() == '-' ? -HUGE_VAL : HUGE_VAL;
  }
  // Most values are read exactly by from_chars; it reports underflow as out of range, which
  // strtod then reads (as zero or a subnormal) like any other value.
  std::string_view digits = plain.front() == '+' ? plain.substr(1) : plain;
  double fast = 0.0;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), fast);
  if (ec == std::errc() && ptr == digits.data() + digits.size()) {
    // A finite result is required: "1e400" fails in from_chars, strtod_l then gives HUGE_VAL, and
    // the isinf test returns nothing.
    if (std::isinf(fast)) return std::nullopt;
    return fast;
  }
  const std::string copy(plain);
  char* end = nullptr;
  const double value = strtod_l(copy.c_str(), &end, c_locale());
  if (end != copy.c_str() + copy.size() || std::isinf(value)) return std::nullopt;
  return value;
}

bool yaml_is_null_word(std::string_view plain) {
  return plain.empty() || plain == "~" || plain == "null" || plain == "Null" || plain == "NULL";
}

// The empty text counts as null, so the writer never leaves an empty value plain.
bool yaml_plain_is_not_string(std::string_view text) {
  if (yaml_is_null_word(text)) return true;
  if (text == "true" || text == "True" || text == "TRUE" || text == "false" || text == "False" ||
      text == "FALSE")
    return true;
  return is_integer_syntax(text) || yaml_is_number_syntax(text);
}

// Characters that YAML does not print raw: controls other than the line feed (C0, DEL, C1),
// the byte-order mark and the two non-characters U+FFFE and U+FFFF. U+2028 and U+2029 are
// printable in YAML 1.2 but YAML 1.1 readers (libyaml among them) take them, like U+0085, as
// line breaks, so they are escaped too.
bool yaml_needs_escape(char32_t cp) {
  return (cp < 0x20 && cp != 0x0A) || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 ||
         cp == 0xFEFF || cp == 0xFFFE || cp == 0xFFFF;
}

// Printable ASCII bytes are skipped one at a time; any other byte starts a character that
// next_code_point decodes, moving pos past it. The text must be valid UTF-8.
bool yaml_has_escape_character(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[pos]);
    if (b >= 0x20 && b < 0x7F) {
      ++pos;
      continue;
    }
    if (yaml_needs_escape(next_code_point(s, pos))) return true;
  }
  return false;
}

bool yaml_plain_start_allowed(std::string_view s) {
  // A trailing ':' would turn "key:" into a mapping key, so it is refused like blanks at either
  // end.
  if (s.empty() || s.front() == ' ' || s.back() == ' ' || s.back() == ':') return false;
  if (is_indicator(s.front())) return false;
  // "-x" stays plain while "- x" or a lone "-" would start a sequence item.
  if ((s.front() == '-' || s.front() == '?' || s.front() == ':') && (s.size() == 1 || s[1] == ' '))
    return false;
  return !s.starts_with("---") && !s.starts_with("...");
}

bool yaml_plain_allowed(std::string_view s) {
  return yaml_plain_start_allowed(s) && s.find(": ") == std::string_view::npos &&
         s.find(" #") == std::string_view::npos;
}

}  // namespace quillbay::text
