#include "remote_service/crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <charconv>
#include <string>
#include <vector>

#include "base/exit.hpp"
#include "base/hex.hpp"
#include "base/random.hpp"

namespace quillbay::remote_service {
namespace {

// OWASP's 2023 figure for PBKDF2-HMAC-SHA256.
constexpr int kIterations = 600000;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;
// Stored hashes with more rounds than this are refused rather than run (a tampered file
// must not make every log-in spin for minutes).
constexpr long kMaxIterations = 10000000;

// The library or the system cannot give what no request can do without (it fails only when out
// of memory or entropy). Requests run on the server's threads: the end comes at once.
[[noreturn]] void fail(const std::string& what) {
  base::exit_with_failure("remote_service: " + what, base::AtExit::skip);
}

std::string pbkdf2(std::string_view password, std::string_view salt, int iterations) {
  std::string out(kHashBytes, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), iterations, EVP_sha256(),
                        static_cast<int>(out.size()), reinterpret_cast<unsigned char*>(out.data())) != 1)
    fail("PBKDF2 failed");
  return out;
}

bool from_hex(std::string_view hex, std::string& out) {
  if (hex.size() % 2 != 0) return false;
  out.clear();
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
    if (ec != std::errc() || ptr != hex.data() + i + 2) return false;
    out.push_back(static_cast<char>(value));
  }
  return true;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

}  // namespace

std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  base::fill_random({reinterpret_cast<unsigned char*>(out.data()), out.size()});
  return out;
}

std::string new_token() { return base::to_hex(random_bytes(32)); }

std::string new_referral_code() {
  // 32 symbols, so the low five bits of a random byte pick one without bias.
  static constexpr char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  static_assert(sizeof(alphabet) - 1 == 32);
  std::string code;
  for (unsigned char c : random_bytes(8)) code.push_back(alphabet[c & 31]);
  return code;
}

std::string hash_password(std::string_view password) {
  std::string salt = random_bytes(kSaltBytes);
  return "pbkdf2-sha256$" + std::to_string(kIterations) + "$" + base::to_hex(salt) + "$" +
         base::to_hex(pbkdf2(password, salt, kIterations));
}

bool verify_password(std::string_view password, std::string_view encoded) {
  auto parts = split(encoded, '$');
  if (parts.size() != 4 || parts[0] != "pbkdf2-sha256") return false;
  long iterations = 0;
  auto [ptr, ec] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), iterations);
  if (ec != std::errc() || ptr != parts[1].data() + parts[1].size() || iterations < 1 ||
      iterations > kMaxIterations) {
    return false;
  }
  std::string salt, expected;
  if (!from_hex(parts[2], salt) || !from_hex(parts[3], expected) || expected.size() != kHashBytes) {
    return false;
  }
  return constant_time_equal(pbkdf2(password, salt, static_cast<int>(iterations)), expected);
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace quillbay::remote_service
