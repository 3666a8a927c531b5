#include "text/yaml_reader.hpp"

#include <yaml.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <unordered_map>

#include "text/utf8.hpp"
#include "text/yaml_scalar.hpp"

namespace quillbay::text {

namespace {

// Owns a libyaml parser, or an event, for the length of a scope.
struct Parser {
  yaml_parser_t parser;
  bool ok;
  Parser() : ok(yaml_parser_initialize(&parser) != 0) {}
  ~Parser() {
    if (ok) yaml_parser_delete(&parser);
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
};

struct Event {
  yaml_event_t event;
  bool live = false;
  ~Event() { reset(); }
  void reset() {
    if (live) yaml_event_delete(&event);
    live = false;
  }
};

// The three YAML 1.1 line-break characters, each swapped for a private-use character that
// occurs nowhere in the text, not even as an escape's hexadecimal digits, and swapped back in
// every scalar afterwards.
struct BreakSwap {
  std::string original;
  std::string stand_in;
};

constexpr char32_t first_stand_in = 0xE000;
constexpr char32_t last_stand_in = 0xF8FF;  // the Basic Multilingual Plane's private-use area

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The stand-ins, in the order of `breaks`, for the breaks that occur; nothing when the text
// leaves too few private-use characters free. One pass over the text marks every candidate that
// occurs raw or as four hexadecimal digits in a row (an escape "\ue00a" or "\U0000E00A" may spell
// it in either case), so the choice takes time in proportion to the text whatever it holds.
std::optional<std::vector<BreakSwap>> choose_swaps(std::string_view text) {
  static constexpr std::string_view breaks[] = {"\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"};
  std::vector<std::string_view> present;
  for (std::string_view br : breaks)
    if (text.find(br) != std::string_view::npos) present.push_back(br);
  if (present.empty()) return std::vector<BreakSwap>();

  std::vector<bool> taken(last_stand_in - first_stand_in + 1, false);
  const auto mark = [&](char32_t cp) {
    if (cp >= first_stand_in && cp <= last_stand_in) taken[cp - first_stand_in] = true;
  };
  char32_t digits = 0;  // the last hexadecimal digits in a row, four at most
  int run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (const int value = hex_value(text[i]); value >= 0) {
      digits = ((digits << 4) | static_cast<char32_t>(value)) & 0xFFFF;
      if (++run >= 4) mark(digits);
    } else {
      run = 0;
    }
    // The three-byte forms of U+E000 to U+FFFF: a lead byte EE or EF and two continuation bytes.
    if ((byte == 0xEE || byte == 0xEF) && i + 2 < text.size() &&
        (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) & 0xC0) == 0x80) {
      mark((static_cast<char32_t>(byte & 0x0F) << 12) |
           (static_cast<char32_t>(text[i + 1] & 0x3F) << 6) | static_cast<char32_t>(text[i + 2] & 0x3F));
    }
  }

  std::vector<BreakSwap> swaps;
  char32_t candidate = first_stand_in;
  for (std::string_view br : present) {
    while (candidate <= last_stand_in && taken[candidate - first_stand_in]) ++candidate;
    if (candidate > last_stand_in) return std::nullopt;
    std::string encoded;
    append_utf8(encoded, candidate++);
    swaps.push_back({std::string(br), std::move(encoded)});
  }
  return swaps;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
}

class TreeBuilder {
 public:
  explicit TreeBuilder(const std::vector<BreakSwap>& swaps) : swaps_(swaps) {}

  bool scalar(const yaml_event_t& e) {
    YamlNode node;
    node.kind = YamlNode::Kind::scalar;
    node.plain = e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
    node.value.assign(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
    for (const BreakSwap& swap : swaps_) replace_all(node.value, swap.stand_in, swap.original);
    const std::uint32_t index = add(std::move(node));
    if (e.data.scalar.anchor) define(e.data.scalar.anchor, index, 0);
    return attach(index, 0);
  }

  bool open(YamlNode::Kind kind, const yaml_char_t* anchor) {
    if (static_cast<int>(open_.size()) + 1 > yaml_max_depth) return false;
    YamlNode node;
    node.kind = kind;
    const std::uint32_t index = add(std::move(node));
    open_.push_back({index, 0, anchor ? std::string(reinterpret_cast<const char*>(anchor)) : std::string()});
    return true;
  }

  bool close() {
    Open done = std::move(open_.back());
    open_.pop_back();
    const int height = done.height + 1;
    if (!done.anchor.empty()) anchors_[done.anchor] = {done.index, height};
    return attach(done.index, height);
  }

  bool alias(const yaml_event_t& e) {
    auto it = anchors_.find(reinterpret_cast<const char*>(e.data.alias.anchor));
    if (it == anchors_.end()) return false;
    if (static_cast<int>(open_.size()) + it->second.height > yaml_max_depth) return false;
    has_aliases_ = true;
    return attach(it->second.index, it->second.height);
  }

  std::optional<std::uint32_t> root() const { return root_; }
  bool has_aliases() const { return has_aliases_; }
  std::vector<YamlNode> take_nodes() { return std::move(nodes_); }

 private:
  struct Open {
    std::uint32_t index;
    int height;  // deepest nesting below this collection
    std::string anchor;
  };
  struct Anchor {
    std::uint32_t index;
    int height;
  };

  std::uint32_t add(YamlNode node) {
    nodes_.push_back(std::move(node));
    return static_cast<std::uint32_t>(nodes_.size() - 1);
  }

  void define(const yaml_char_t* anchor, std::uint32_t index, int height) {
    anchors_[reinterpret_cast<const char*>(anchor)] = {index, height};
  }

  bool attach(std::uint32_t index, int height) {
    if (open_.empty()) {
      if (root_) return false;
      root_ = index;
      return true;
    }
    Open& parent = open_.back();
    nodes_[parent.index].items.push_back(index);
    parent.height = std::max(parent.height, height);
    return true;
  }

  const std::vector<BreakSwap>& swaps_;
  std::vector<YamlNode> nodes_;
  std::vector<Open> open_;
  std::unordered_map<std::string, Anchor> anchors_;
  std::optional<std::uint32_t> root_;
  bool has_aliases_ = false;
};


// The record files' own shape, read without libyaml: a block mapping of "key: value" lines
// whose values are one-line plain or single-quoted scalars, "[]", or an empty value followed by
// "- item" lines. Gives nothing for anything else (literal blocks, double quotes, comments,
// flow collections, anchors, indentation...), which then goes to libyaml. It accepts only text
// that libyaml reads to the same tree.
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

}  // namespace

std::optional<YamlDocument> parse_yaml_document(std::string_view text) {
  YamlDocument doc;
  if (!parse_yaml_document_into(text, doc)) return std::nullopt;
  return doc;
}

bool parse_yaml_document_into(std::string_view text, YamlDocument& doc) {
  if (parse_simple_mapping(text, doc)) return true;
  std::optional<YamlDocument> parsed = parse_yaml_document_with_libyaml(text);
  if (!parsed) return false;
  doc = std::move(*parsed);
  return true;
}

std::optional<YamlDocument> parse_yaml_document_with_libyaml(std::string_view text) {
  const std::optional<std::vector<BreakSwap>> chosen = choose_swaps(text);
  if (!chosen) return std::nullopt;
  const std::vector<BreakSwap>& swaps = *chosen;
  std::string swapped;
  if (!swaps.empty()) {
    swapped.assign(text);
    for (const BreakSwap& swap : swaps) replace_all(swapped, swap.original, swap.stand_in);
    text = swapped;
  }

  Parser parser;
  if (!parser.ok) return std::nullopt;
  yaml_parser_set_input_string(&parser.parser, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
  yaml_parser_set_encoding(&parser.parser, YAML_UTF8_ENCODING);

  TreeBuilder builder(swaps);
  int documents = 0;
  Event event;
  for (;;) {
    event.reset();
    if (!yaml_parser_parse(&parser.parser, &event.event)) return std::nullopt;
    event.live = true;
    const yaml_event_t& e = event.event;
    bool ok = true;
    switch (e.type) {
      case YAML_STREAM_START_EVENT:
      case YAML_DOCUMENT_END_EVENT:
      case YAML_NO_EVENT:
        break;
      case YAML_DOCUMENT_START_EVENT:
        ok = ++documents == 1;
        break;
      case YAML_SCALAR_EVENT:
        ok = builder.scalar(e);
        break;
      case YAML_SEQUENCE_START_EVENT:
        ok = builder.open(YamlNode::Kind::sequence, e.data.sequence_start.anchor);
        break;
      case YAML_MAPPING_START_EVENT:
        ok = builder.open(YamlNode::Kind::mapping, e.data.mapping_start.anchor);
        break;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        ok = builder.close();
        break;
      case YAML_ALIAS_EVENT:
        ok = builder.alias(e);
        break;
      case YAML_STREAM_END_EVENT: {
        YamlDocument doc;
        const std::optional<std::uint32_t> root = builder.root();
        doc.has_aliases = builder.has_aliases();
        doc.nodes = builder.take_nodes();
        if (root) {
          doc.root = *root;
        } else {
          YamlNode empty;
          empty.plain = true;
          doc.nodes.push_back(std::move(empty));
          doc.root = static_cast<std::uint32_t>(doc.nodes.size() - 1);
        }
        return doc;
      }
    }
    if (!ok) return std::nullopt;
  }
}

}  // namespace quillbay::text
