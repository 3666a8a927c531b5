#include "text/yaml_fast_path.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>

#include "text/utf8.hpp"
#include "text/yaml_scalar.hpp"

namespace quillbay::text {

namespace {

constexpr std::size_t max_direct_key = 1000;
bool is_key_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_key_char(char c) { return is_key_start(c) || (c >= '0' && c <= '9'); }

constexpr std::uint64_t ones = 0x0101010101010101ULL;
constexpr std::uint64_t highs = 0x8080808080808080ULL;
constexpr std::uint64_t lows = 0x7F7F7F7F7F7F7F7FULL;

// The high bit of each byte of `w` that equals `c`; exact (no borrow runs from byte to byte).
constexpr std::uint64_t bytes_equal(std::uint64_t w, unsigned char c) {
  const std::uint64_t x = w ^ (c * ones);
  return ~(((x & lows) + lows) | x | lows);
}

// Printable on one line, and nothing that YAML escapes or libyaml takes as a line break. ASCII
// text is checked eight bytes at a time; `plain_breaks` tells whether ": " or " #" occurs.
bool is_simple_text(std::string_view s, bool* plain_breaks = nullptr) {
  // Where the bytes of a word lie in memory order: then a byte's neighbour is the next one up.
  constexpr bool little_endian = std::endian::native == std::endian::little;
  const std::size_t n = s.size();
  std::uint64_t high = 0, control = 0, breaks = 0, colon = 0, space = 0;
  // `joined`: whether the word follows straight on the previous one, so that a pair may span them.
  const auto check = [&](std::uint64_t w, bool joined) {
    high |= w & highs;
    // Below 0x20 (bytes with the high bit set stay clear), or equal to 0x7F.
    control |= (~(((w & lows) + (0x80 - 0x20) * ones) | w) & highs) | bytes_equal(w, 0x7F);
    if (little_endian) {
      // ": " and " #", also across two words (the previous word's last byte).
      const std::uint64_t before_colon = joined ? colon >> 56 : 0;
      const std::uint64_t before_space = joined ? space >> 56 : 0;
      colon = bytes_equal(w, ':');
      space = bytes_equal(w, ' ');
      breaks |= ((colon << 8) | before_colon) & space;
      breaks |= ((space << 8) | before_space) & bytes_equal(w, '#');
    }
  };
  std::uint64_t w;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::memcpy(&w, s.data() + i, sizeof w);
    check(w, true);
  }
  if (i < n && n >= 8) {
    // The last eight bytes, again in part: a pair across the overlap lies in the previous word.
    std::memcpy(&w, s.data() + n - 8, sizeof w);
    check(w, false);
  } else if (i < n) {
    // A short text, filled up with 'A', which none of the tests catches.
    unsigned char bytes[8] = {'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A'};
    for (std::size_t k = 0; k < n; ++k) bytes[k] = static_cast<unsigned char>(s[k]);
    std::memcpy(&w, bytes, sizeof w);
    check(w, false);
  }
  if (plain_breaks) {
    if (little_endian)
      *plain_breaks = breaks != 0;
    else
      *plain_breaks = s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos;
  }
  if (high != 0) return is_valid_utf8(s) && !yaml_has_escape_character(s);
  return control == 0;
}

// Fills the nodes of `doc` in place, reusing the nodes (and their buffers) of an earlier
// document, so that reading many small files allocates little.
class NodeFiller {
 public:
  explicit NodeFiller(YamlDocument& doc) : doc_(doc) {}
  // A copy would trim the nodes a second time, to its own count.
  NodeFiller(const NodeFiller&) = delete;
  NodeFiller& operator=(const NodeFiller&) = delete;
  ~NodeFiller() { doc_.nodes.resize(used_); }

  std::uint32_t add(YamlNode::Kind kind, bool plain) {
    if (used_ == doc_.nodes.size()) doc_.nodes.emplace_back();
    YamlNode& node = doc_.nodes[used_];
    node.kind = kind;
    node.plain = plain;
    node.value.clear();
    node.items.clear();
    return static_cast<std::uint32_t>(used_++);
  }
  YamlNode& operator[](std::uint32_t index) { return doc_.nodes[index]; }

 private:
  YamlDocument& doc_;
  std::size_t used_ = 0;
};

// A one-line plain or single-quoted scalar; nothing when `v` is not that simple.
std::optional<std::uint32_t> add_simple_scalar(NodeFiller& nodes, std::string_view v) {
  if (!v.empty() && v.front() == '\'') {
    if (v.size() < 2 || v.back() != '\'') return std::nullopt;
    const std::string_view inner = v.substr(1, v.size() - 2);
    if (!is_simple_text(inner)) return std::nullopt;
    const std::uint32_t index = nodes.add(YamlNode::Kind::scalar, false);
    std::string& value = nodes[index].value;
    for (std::size_t i = 0; i < inner.size(); ++i) {
      if (inner[i] == '\'') {
        if (i + 1 >= inner.size() || inner[i + 1] != '\'') return std::nullopt;
        ++i;
      }
      value.push_back(inner[i]);
    }
    return index;
  }
  bool breaks = false;
  if (!is_simple_text(v, &breaks) || breaks || !yaml_plain_start_allowed(v)) return std::nullopt;
  const std::uint32_t index = nodes.add(YamlNode::Kind::scalar, true);
  nodes[index].value.assign(v);
  return index;
}

}  // namespace

bool parse_simple_mapping(std::string_view text, YamlDocument& doc) {
  if (text.empty() || text.back() != '\n') return false;
  NodeFiller nodes(doc);
  doc.root = nodes.add(YamlNode::Kind::mapping, false);
  doc.has_aliases = false;
  std::size_t pos = 0;
  auto next_line = [&] {
    const std::size_t eol = text.find('\n', pos);
    const std::string_view line = text.substr(pos, eol - pos);
    pos = eol + 1;
    return line;
  };
  while (pos < text.size()) {
    const std::string_view line = next_line();
    if (line.empty() || !is_key_start(line[0])) return false;
    std::size_t k = 1;
    while (k < line.size() && is_key_char(line[k])) ++k;
    // libyaml refuses an implicit key longer than 1024 characters; such keys go to it.
    if (k == line.size() || line[k] != ':' || k > max_direct_key) return false;
    const std::uint32_t key = nodes.add(YamlNode::Kind::scalar, true);
    nodes[key].value.assign(line.substr(0, k));
    std::uint32_t value;
    const std::string_view rest = line.substr(k + 1);
    if (rest.empty() && text.compare(pos, 2, "- ") == 0) {
      value = nodes.add(YamlNode::Kind::sequence, false);
      while (pos < text.size() && text.compare(pos, 2, "- ") == 0) {
        const std::optional<std::uint32_t> item = add_simple_scalar(nodes, next_line().substr(2));
        if (!item) return false;
        nodes[value].items.push_back(*item);
      }
    } else if (rest.empty()) {
      value = nodes.add(YamlNode::Kind::scalar, true);  // an empty value
    } else if (rest[0] != ' ') {
      return false;
    } else if (rest.substr(1) == "[]") {
      value = nodes.add(YamlNode::Kind::sequence, false);
    } else {
      const std::optional<std::uint32_t> scalar = add_simple_scalar(nodes, rest.substr(1));
      if (!scalar) return false;
      value = *scalar;
    }
    nodes[doc.root].items.push_back(key);
    nodes[doc.root].items.push_back(value);
  }
  return true;
}

}  // namespace quillbay::text
