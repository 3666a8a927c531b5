/*
 * Reads a chunked body one line and one chunk at a time. read_line takes a line byte by byte up to
 * kMaxChunkLineLength, and parse_size_line reads its hexadecimal size against the room left under
 * the limit. read_chunked_body then reads exactly that many data bytes, followed by the empty line
 * that must close the chunk. Any failure returns the bytes read so far, with the end left at its
 * default, malformed.
 */
#include "http_server/chunked_body.hpp"

#include <string_view>

namespace quillbay::http_server {
namespace {

// One line of the coding without its line end; false when the input fails or ends first, or the
// line is longer than kMaxChunkLineLength.
bool read_line(httplib::Stream& in, std::string& line) {
  line.clear();
  for (;;) {
    char c = 0;
    if (in.read(&c, 1) != 1) return false;
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
    // The cap is checked before the byte is added, so a line of exactly kMaxChunkLineLength bytes
    // passes and one more fails; a '\r' before the '\n' counts toward the cap.
    if (line.size() == kMaxChunkLineLength) return false;
    line.push_back(c);
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

enum class SizeLine { fits, too_large, malformed };

// The chunk size that `line` states, when it is at most `room`.
SizeLine parse_size_line(std::string_view line, std::size_t room, std::size_t& size) {
  // The check keeps size * 16 + digit at most `room`. With room 100, "64" gives 6 and then 100,
  // which fits; for "65", 6 > (100 - 5) / 16 = 5, so the size is over. Digits are still scanned
  // once over, so a broken tail reports malformed rather than too_large.
  size = 0;
  bool over = false;
  std::size_t i = 0;
  for (; i < line.size() && hex_digit(line[i]) >= 0; ++i) {
    const auto digit = static_cast<std::size_t>(hex_digit(line[i]));
    if (over || room < digit || size > (room - digit) / 16) {
      over = true;
    } else {
      size = size * 16 + digit;
    }
  }
  if (i == 0) return SizeLine::malformed;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (i < line.size() && line[i] != ';') return SizeLine::malformed;
  return over ? SizeLine::too_large : SizeLine::fits;
}

}  // namespace

ChunkedBody read_chunked_body(httplib::Stream& in, std::size_t limit) {
  ChunkedBody body;
  std::string line;
  for (;;) {
    if (!read_line(in, line)) return body;
    std::size_t size = 0;
    // This never underflows: each chunk taken fitted the room left, so the body never passes
    // `limit`.
    switch (parse_size_line(line, limit - body.bytes.size(), size)) {
      case SizeLine::malformed: return body;
      case SizeLine::too_large: body.end = BodyEnd::too_large; return body;
      case SizeLine::fits: break;
    }
    if (size == 0) break;
    const std::size_t at = body.bytes.size();
    // The bytes are grown first so recv writes straight into the body; a short read shrinks them
    // back to what arrived.
    body.bytes.resize(at + size);
    for (std::size_t got = 0; got < size;) {
      const ssize_t n = in.read(body.bytes.data() + at + got, size - got);
      if (n <= 0) {
        body.bytes.resize(at + got);
        return body;
      }
      got += static_cast<std::size_t>(n);
    }
    // Each chunk's data must be followed by an empty line; anything else there is malformed.
    if (!read_line(in, line) || !line.empty()) return body;
  }
  if (!read_line(in, line) || !line.empty()) return body;
  body.end = BodyEnd::complete;
  return body;
}

}  // namespace quillbay::http_server
