/*
 * Writes bytes as lower-case hexadecimal text, two digits per byte, for spans of bytes and for
 * strings.
 */
#include "base/hex.hpp"

namespace quillbay::base {

std::string to_hex(std::span<const unsigned char> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const unsigned char b : bytes) {
    // The high half picks the first digit: 0xAB gives digits[10] 'a', then digits[11] 'b'.
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xF]);
  }
  return out;
}

std::string to_hex(std::string_view bytes) {
  return to_hex({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
}

}  // namespace quillbay::base
