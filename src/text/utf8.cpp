#include "text/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace quillbay::text {

namespace {

// The bytes at `pos` that may begin a well-formed sequence: the lead byte and the continuation
// bytes that fit it (the maximal subpart, at least one byte), and the length of the whole
// sequence that lead byte begins (0 for a byte that begins none).
struct Prefix {
  std::size_t length;
  std::size_t complete;
};

Prefix sequence_prefix(std::string_view s, std::size_t pos) {
  const unsigned char b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) return {1, 1};
  std::size_t complete = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    complete = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    complete = 3;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    complete = 4;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return {1, 0};
  }
  std::size_t n = 1;
  while (n < complete && pos + n < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[pos + n]);
    if (b < (n == 1 ? lo : 0x80) || b > (n == 1 ? hi : 0xBF)) break;
    ++n;
  }
  return {n, complete};
}

// Length of the well-formed sequence starting at `pos`, or 0 when it is ill-formed.
std::size_t sequence_length(std::string_view s, std::size_t pos) {
  const Prefix prefix = sequence_prefix(s, pos);
  return prefix.length == prefix.complete ? prefix.length : 0;
}

// Length of the maximal subpart of an ill-formed sequence at `pos` (at least one byte), so
// that the replacement gives one U+FFFD per subpart, as Unicode recommends.
std::size_t invalid_length(std::string_view s, std::size_t pos) {
  return sequence_prefix(s, pos).length;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  std::size_t pos = 0;
  const std::size_t n = s.size();
  while (pos < n) {
    // ASCII runs are the common case: check eight bytes at a time.
    while (pos + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + pos, sizeof word);
      if (word & UINT64_C(0x8080808080808080)) break;
      pos += 8;
    }
    if (pos >= n) break;
    const std::size_t len = sequence_length(s, pos);
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

char32_t next_code_point(std::string_view s, std::size_t& pos) {
  const unsigned char b0 = static_cast<unsigned char>(s[pos]);
  auto c = [&](std::size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(s[pos + i]) & 0x3F);
  };
  char32_t cp;
  if (b0 < 0x80) {
    cp = b0;
    pos += 1;
  } else if (b0 < 0xE0) {
    cp = (static_cast<char32_t>(b0 & 0x1F) << 6) | c(1);
    pos += 2;
  } else if (b0 < 0xF0) {
    cp = (static_cast<char32_t>(b0 & 0x0F) << 12) | (c(1) << 6) | c(2);
    pos += 3;
  } else {
    cp = (static_cast<char32_t>(b0 & 0x07) << 18) | (c(1) << 12) | (c(2) << 6) | c(3);
    pos += 4;
  }
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t len = sequence_length(s, pos);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      pos += invalid_length(s, pos);
    } else {
      out.append(s, pos, len);
      pos += len;
    }
  }
  return out;
}

bool is_unicode_white_space(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trim_white_space(std::string_view s) {
  if (!is_valid_utf8(s)) {
    // Not decodable: only ASCII white space can be recognised safely.
    const std::size_t first = s.find_first_not_of(" \t\n\v\f\r");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\n\v\f\r") - first + 1);
  }
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t next = start;
    if (!is_unicode_white_space(next_code_point(s, next))) break;
    start = next;
  }
  std::size_t end = s.size();
  while (end > start) {
    std::size_t begin = end - 1;
    while (begin > start && (static_cast<unsigned char>(s[begin]) & 0xC0) == 0x80) --begin;
    std::size_t probe = begin;
    if (!is_unicode_white_space(next_code_point(s, probe))) break;
    end = begin;
  }
  return s.substr(start, end - start);
}

}  // namespace quillbay::text
