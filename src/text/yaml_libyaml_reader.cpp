// The YAML reader through libyaml's event parser (parse_yaml_document_with_libyaml), with the
// YAML 1.1 line breaks read as ordinary characters.
#include <yaml.h>

#include <algorithm>
#include <unordered_map>

#include "text/utf8.hpp"
#include "text/yaml_reader.hpp"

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
  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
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
    open_.push_back(
        {index, 0, anchor ? std::string(reinterpret_cast<const char*>(anchor)) : std::string()});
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

}  // namespace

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
      case YAML_NO_EVENT: break;
      case YAML_DOCUMENT_START_EVENT: ok = ++documents == 1; break;
      case YAML_SCALAR_EVENT: ok = builder.scalar(e); break;
      case YAML_SEQUENCE_START_EVENT:
        ok = builder.open(YamlNode::Kind::sequence, e.data.sequence_start.anchor);
        break;
      case YAML_MAPPING_START_EVENT:
        ok = builder.open(YamlNode::Kind::mapping, e.data.mapping_start.anchor);
        break;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: ok = builder.close(); break;
      case YAML_ALIAS_EVENT: ok = builder.alias(e); break;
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
