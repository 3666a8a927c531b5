// SHA-256 (OpenSSL), in its own library quillbay_sha256 so that only the parts that hash link
// libcrypto.
#pragma once

#include <string>
#include <string_view>

namespace quillbay::base {

// 64 lower-case hexadecimal digits of the SHA-256 of `bytes`. OpenSSL fails only when it cannot
// allocate; that ends the program at once (exit_with_failure, handlers skipped).
std::string sha256_hex(std::string_view bytes);

}  // namespace quillbay::base
