// Secrets of the remote service stand-in: random values, token digests and password hashes.
#pragma once

#include <string>
#include <string_view>

namespace quillbay::remote_service {

// `count` bytes from the kernel's random source; a failure ends the program, since every
// secret made after it would be guessable.
std::string random_bytes(std::size_t count);

// A new bearer token: 32 random bytes as 64 lower-case hex digits.
std::string new_token();

// A referral code of 8 characters from an alphabet without look-alikes (no I, O, 0, 1),
// upper case because the page sends codes upper-cased.
std::string new_referral_code();

// "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>" with a fresh 16-byte salt.
std::string hash_password(std::string_view password);

// True when `password` matches a hash made by hash_password; false for a malformed hash.
// The comparison takes the same time wherever the first difference lies.
bool verify_password(std::string_view password, std::string_view encoded);

// Equality of two texts in time that depends only on their lengths.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace quillbay::remote_service
