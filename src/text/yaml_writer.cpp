/*
 * Emits a record file as one flat block mapping. Each setter writes the key and its value to out_
 * at once: text values go through scalar, which picks a style from yaml_scalar_style and writes
 * plain, single-quoted, double-quoted or literal text. The first value that is not valid UTF-8 is
 * kept in error_ and makes finish fail; later ones are skipped. Keys are written as given,
 * unquoted.
 */
#include "text/yaml_writer.hpp"

#include <cmath>

#include "text/json_writer.hpp"
#include "text/utf8.hpp"
#include "text/yaml_scalar.hpp"

namespace quillbay::text {

namespace {

void append_hex(std::string& out, char prefix, char32_t cp, int digits) {
  static constexpr char hex[] = "0123456789ABCDEF";
  out.push_back('\\');
  out.push_back(prefix);
  for (int i = digits - 1; i >= 0; --i) out.push_back(hex[(cp >> (4 * i)) & 0xF]);
}

void append_double_quoted(std::string& out, std::string_view s) {
  out.push_back('"');
  for (std::size_t pos = 0; pos < s.size();) {
    const char32_t cp = next_code_point(s, pos);
    switch (cp) {
      case 0x00: out += "\\0"; break;
      case 0x07: out += "\\a"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0B: out += "\\v"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      case 0x1B: out += "\\e"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x85: out += "\\N"; break;
      case 0x2028: out += "\\L"; break;
      case 0x2029: out += "\\P"; break;
      default:
        if (cp < 0x100 && yaml_needs_escape(cp)) {
          append_hex(out, 'x', cp, 2);
        } else if (yaml_needs_escape(cp)) {
          append_hex(out, 'u', cp, 4);
        } else {
          append_utf8(out, cp);
        }
    }
  }
  out.push_back('"');
}

// A quote inside is doubled: it's gives 'it''s'.
void append_single_quoted(std::string& out, std::string_view s) {
  out.push_back('\'');
  for (char c : s) {
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  out.push_back('\'');
}

// The header indicators and the indented lines of a literal block scalar; `out` ends right
// after the key's ":" or the item's "-".
void append_literal(std::string& out, std::string_view s) {
  out += " |";
  // The indentation indicator 2 is needed when the first line would otherwise start with a blank
  // or be empty.
  if (s.front() == ' ' || s.front() == '\n') out.push_back('2');
  // Chomping: '-' for text without a final line feed, '+' when it ends in two or more line feeds
  // (or is just one), none for exactly one. "a\nb" gives " |-" then "  a" and "  b".
  if (s.back() != '\n') {
    out.push_back('-');
  } else if (s.size() == 1 || s[s.size() - 2] == '\n') {
    out.push_back('+');
  }
  out.push_back('\n');
  // Each line of the text, the final line feed (if any) ending the last line.
  std::string_view rest = s;
  if (rest.back() == '\n') rest.remove_suffix(1);
  while (true) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    // Empty lines are written without indentation.
    if (!line.empty()) {
      out += "  ";
      out += line;
    }
    out.push_back('\n');
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
}

}  // namespace

// The empty text is not multi-line, resolves to null, and so becomes ''. Multi-line texts with a
// blank at the end or before a line feed go double-quoted instead of literal.
YamlScalarStyle yaml_scalar_style(std::string_view text) {
  if (yaml_has_escape_character(text)) return YamlScalarStyle::double_quoted;
  if (text.find('\n') != std::string_view::npos) {
    if (text.back() == ' ' || text.find(" \n") != std::string_view::npos)
      return YamlScalarStyle::double_quoted;
    return YamlScalarStyle::literal;
  }
  // Texts such as true, 12 or ~ would read back as non-strings, so they are quoted.
  if (yaml_plain_is_not_string(text)) return YamlScalarStyle::single_quoted;
  return yaml_plain_allowed(text) ? YamlScalarStyle::plain : YamlScalarStyle::single_quoted;
}

std::string yaml_number(double value) {
  if (std::isnan(value)) return ".nan";
  if (std::isinf(value)) return value > 0 ? ".inf" : "-.inf";
  return format_number(value);
}

void YamlMappingWriter::key(std::string_view key) {
  out_ += key;
  out_.push_back(':');
}

void YamlMappingWriter::scalar(std::string_view key, std::string_view value) {
  // Only the first invalid value is recorded; its key and value are left out of the text.
  if (!is_valid_utf8(value)) {
    if (!error_) error_ = "the value of " + std::string(key) + " is not valid UTF-8";
    return;
  }
  switch (yaml_scalar_style(value)) {
    case YamlScalarStyle::plain:
      out_.push_back(' ');
      out_ += value;
      out_.push_back('\n');
      break;
    case YamlScalarStyle::single_quoted:
      out_.push_back(' ');
      append_single_quoted(out_, value);
      out_.push_back('\n');
      break;
    case YamlScalarStyle::double_quoted:
      out_.push_back(' ');
      append_double_quoted(out_, value);
      out_.push_back('\n');
      break;
    case YamlScalarStyle::literal: append_literal(out_, value); break;
  }
}

void YamlMappingWriter::text(std::string_view k, std::string_view value) {
  key(k);
  scalar(k, value);
}

void YamlMappingWriter::optional_text(std::string_view k, const std::optional<std::string>& value) {
  if (value) {
    text(k, *value);
  } else {
    key(k);
    out_ += " null\n";
  }
}

void YamlMappingWriter::number(std::string_view k, double value) {
  key(k);
  out_.push_back(' ');
  out_ += yaml_number(value);
  out_.push_back('\n');
}

void YamlMappingWriter::optional_number(std::string_view k, std::optional<double> value) {
  if (value) {
    number(k, *value);
  } else {
    key(k);
    out_ += " null\n";
  }
}

void YamlMappingWriter::text_list(std::string_view k, const std::vector<std::string>& values) {
  key(k);
  if (values.empty()) {
    out_ += " []\n";
    return;
  }
  out_.push_back('\n');
  for (const std::string& value : values) {
    // Each item becomes "- value" at column zero, or "- |" with the literal's lines for multi-line
    // texts.
    out_.push_back('-');
    scalar(k, value);
  }
}

// Callable only on an rvalue, so the writer's text is moved out and the writer is spent.
Result<std::string> YamlMappingWriter::finish() && {
  if (error_) return std::unexpected(std::move(*error_));
  return std::move(out_);
}

}  // namespace quillbay::text
