// Chunked request bodies read within a limit, from a stream that hands out its bytes a few at a
// time or all at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "http_server/chunked_body.hpp"

namespace quillbay::http_server {
namespace {

// Input from a string, at most `step` bytes a read; what was not read stays for the test to see.
class StringStream final : public httplib::Stream {
 public:
  // Holds the whole input and hands it out from at_, so the reader sees its bytes split wherever
  // step falls.
  StringStream(std::string input, std::size_t step) : input_(std::move(input)), step_(step) {}
  bool is_readable() const override { return true; }
  bool is_writable() const override { return false; }
  ssize_t read(char* ptr, size_t size) override {
    // The count is the smallest of the request, the step and what is left, and it is 0 once the
    // input is used up. For "5\r\nhello" with step 3, reads give "5\r\n", "hel" and "lo", then 0.
    const std::size_t n = std::min({size, step_, input_.size() - at_});
    std::memcpy(ptr, input_.data() + at_, n);
    at_ += n;
    return static_cast<ssize_t>(n);
  }
  // Writing fails and the socket is invalid, so the reader can use this stream only for reading.
  ssize_t write(const char*, size_t) override { return -1; }
  void get_remote_ip_and_port(std::string&, int&) const override {}
  void get_local_ip_and_port(std::string&, int&) const override {}
  socket_t socket() const override { return INVALID_SOCKET; }
  // The bytes the reader left untouched. Tests use them to check that it stops exactly where the
  // body ends and reads no further.
  std::string unread() const { return input_.substr(at_); }

 private:
  std::string input_;
  std::size_t step_;
  std::size_t at_ = 0;
};

// Converts the end to text so EXPECT_STREQ prints a readable name on a mismatch; "?" covers any
// value outside the three.
const char* name_of(BodyEnd end) {
  switch (end) {
    case BodyEnd::complete: return "complete";
    case BodyEnd::too_large: return "too large";
    case BodyEnd::malformed: return "malformed";
  }
  return "?";
}

struct Case {
  std::string input;
  BodyEnd end;
  std::string bytes;   // the data read
  std::string unread;  // what is left of the input
};

// Each case runs with steps of 1, 3 and 1000, the last handing over the whole input in one read,
// so the outcome must not depend on how the bytes arrive.
void expect_cases(const std::vector<Case>& cases, std::size_t limit) {
  for (std::size_t step : {std::size_t{1}, std::size_t{3}, std::size_t{1000}}) {
    for (const auto& c : cases) {
      StringStream in(c.input, step);
      ChunkedBody body = read_chunked_body(in, limit);
      const std::string label = ::testing::PrintToString(c.input) + " read " + std::to_string(step) +
                                " at a time, limit " + std::to_string(limit);
      EXPECT_STREQ(name_of(body.end), name_of(c.end)) << label;
      // For a malformed body only the kind of end is fixed; the bytes read and the bytes left are
      // not checked.
      if (c.end != BodyEnd::malformed) {
        EXPECT_EQ(body.bytes, c.bytes) << label;
        EXPECT_EQ(in.unread(), c.unread) << label;
      }
    }
  }
}

// The cases show that a lone LF ends a line, text after ';' is skipped, and leading zeros and hex
// digits in either case are allowed. "a" is 10, so "0123\r\n5678" is data despite its CRLF. A
// 10-byte body under limit 10 completes, so the limit itself is allowed.
TEST(HttpChunkedBody, WholeBodiesAreReadUpToTheEndOfTheirLastChunk) {
  expect_cases(
      {
          {"5\r\nhello\r\n0\r\n\r\n", BodyEnd::complete, "hello", ""},
          {"5\r\nhello\r\n0\r\n\r\nGET / HTTP/1.1\r\n", BodyEnd::complete, "hello",
           "GET / HTTP/1.1\r\n"},
          {"2\r\nhe\r\n3\r\nllo\r\n0\r\n\r\n", BodyEnd::complete, "hello", ""},
          {"0\r\n\r\n", BodyEnd::complete, "", ""},
          {"5;name=value\r\nhello\r\n0;last\r\n\r\n", BodyEnd::complete, "hello", ""},
          {"5 ;name\r\nhello\r\n0\r\n\r\n", BodyEnd::complete, "hello", ""},
          {"5\nhello\n0\n\n", BodyEnd::complete, "hello", ""},
          {"00005\r\nhello\r\n0\r\n\r\n", BodyEnd::complete, "hello", ""},
          {"A\r\n0123456789\r\n0\r\n\r\n", BodyEnd::complete, "0123456789", ""},
          {"a\r\n0123\r\n5678\r\n0\r\n\r\n", BodyEnd::complete, "0123\r\n5678", ""},
      },
      10);
}

// After "hello", a size of 6 would bring the total to 11, past 10. The reader stops after that
// size line, leaving "world!..." unread. Sizes too big for 64 bits also count as too large rather
// than malformed. With limit 0, only a body of no data completes.
TEST(HttpChunkedBody, AChunkThatWouldPassTheLimitIsNotRead) {
  expect_cases(
      {
          {"5\r\nhello\r\n6\r\nworld!\r\n0\r\n\r\n", BodyEnd::too_large, "hello", "world!\r\n0\r\n\r\n"},
          {"B\r\nhello world\r\n0\r\n\r\n", BodyEnd::too_large, "", "hello world\r\n0\r\n\r\n"},
          {"fffffffffffffffffffffffff\r\nx\r\n", BodyEnd::too_large, "", "x\r\n"},
          {"10000000000000000\r\nx\r\n", BodyEnd::too_large, "", "x\r\n"},
      },
      10);
  expect_cases({{"0\r\n\r\n", BodyEnd::complete, "", ""},
                {"1\r\nx\r\n0\r\n\r\n", BodyEnd::too_large, "", "x\r\n0\r\n\r\n"}},
               0);
}

TEST(HttpChunkedBody, BrokenCodingsAndEarlyEndsAreMalformed) {
  // The extension alone makes the size line longer than kMaxChunkLineLength. Extensions are
  // otherwise skipped, so only the line's length makes this input malformed.
  const std::string long_extension =
      "5;" + std::string(kMaxChunkLineLength, 'x') + "\r\nhello\r\n0\r\n\r\n";
  expect_cases(
      {
          {"", BodyEnd::malformed, "", ""},
          {"5\r\nhel", BodyEnd::malformed, "", ""},
          {"5\r\nhello", BodyEnd::malformed, "", ""},
          {"5\r\nhelloXX\r\n0\r\n\r\n", BodyEnd::malformed, "", ""},
          {"\r\nhello\r\n0\r\n\r\n", BodyEnd::malformed, "", ""},
          {"-5\r\nhello\r\n0\r\n\r\n", BodyEnd::malformed, "", ""},
          {" 5\r\nhello\r\n0\r\n\r\n", BodyEnd::malformed, "", ""},
          {"0x5\r\nhello\r\n0\r\n\r\n", BodyEnd::malformed, "", ""},
          {"5zz\r\nhello\r\n0\r\n\r\n", BodyEnd::malformed, "", ""},
          {"5\r\nhello\r\n0\r\nTrailer: field\r\n\r\n", BodyEnd::malformed, "", ""},
          {"5\r\nhello\r\n0\r\n", BodyEnd::malformed, "", ""},
          {long_extension, BodyEnd::malformed, "", ""},
      },
      10);
}

}  // namespace
}  // namespace quillbay::http_server
