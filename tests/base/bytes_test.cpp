// The byte helpers every part shares: hex text, SHA-256 and the random source.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "base/hex.hpp"
#include "base/random.hpp"
#include "base/sha256.hpp"

namespace quillbay::base {
namespace {

TEST(Hex, TwoLowerCaseDigitsPerByteHighHalfFirst) {
  const unsigned char bytes[] = {0x00, 0x01, 0x7f, 0x80, 0xab, 0xff};
  EXPECT_EQ(to_hex(bytes), "00017f80abff");
  EXPECT_EQ(to_hex(std::string_view("\x0f\xf0 a", 4)), "0ff02061");
  EXPECT_EQ(to_hex(std::string_view()), "");
}

TEST(Sha256, KnownAnswers) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Every byte asked for is filled, also past what one call of the source gives (the kernel
// answers at most 32 MiB less one byte per call).
TEST(Random, FillsEveryByte) {
  std::string big(40u << 20, '\0');
  fill_random({reinterpret_cast<unsigned char*>(big.data()), big.size()});
  // Zero bytes come one in 256: a tail of 64 of them means the fill stopped short.
  EXPECT_NE(big.find_last_not_of('\0'), std::string::npos);
  EXPECT_GT(big.find_last_not_of('\0'), big.size() - 64);
  std::array<unsigned char, 16> a{}, b{};
  fill_random(a);
  fill_random(b);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace quillbay::base
