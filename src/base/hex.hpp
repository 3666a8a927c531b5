// Bytes as hexadecimal text: the one encoding of digests, tokens and identifiers.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quillbay::base {

// Two lower-case hexadecimal digits per byte, high half first: bytes 0x01 0xAB give "01ab".
std::string to_hex(std::span<const unsigned char> bytes);
std::string to_hex(std::string_view bytes);

}  // namespace quillbay::base
