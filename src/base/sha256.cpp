/*
 * Hashes bytes with OpenSSL's one-shot SHA-256 and gives the digest as hexadecimal text.
 */
#include "base/sha256.hpp"

#include <openssl/evp.h>

#include "base/exit.hpp"
#include "base/hex.hpp"

namespace quillbay::base {

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
    exit_with_failure("SHA-256 failed", AtExit::skip);
  // SHA-256 sets length to 32, so the text is 64 digits.
  return to_hex(std::span<const unsigned char>(digest, length));
}

}  // namespace quillbay::base
