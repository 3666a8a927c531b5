// Readable and list-safe names for table-driven test cases: CTest lists each parameterised case
// under its printed value, so bytes that are not plain text are written as <hh>.
#pragma once

#include <ostream>
#include <string_view>

namespace quillbay::context::testing {

inline void print_safe(std::string_view s, std::ostream* os) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  *os << '\'';
  for (unsigned char c : s) {
    if (c > 0x20 && c < 0x7F && c != ';' && c != '[' && c != ']' && c != '#' && c != '\\' && c != '"' &&
        c != '\'' && c != '<' && c != '>') {
      *os << static_cast<char>(c);
    } else {
      *os << '<' << kHex[c >> 4] << kHex[c & 15] << '>';
    }
  }
  *os << '\'';
}

}  // namespace quillbay::context::testing
