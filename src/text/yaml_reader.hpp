// Reads one YAML document into a small tree with libyaml's event parser: scalars keep their
// text and whether they were written plain (no type resolution happens here), collections keep
// their items in order, aliases point at the node of their anchor (shared, never copied).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillbay::text {

inline constexpr int yaml_max_depth = 128;

struct YamlNode {
  enum class Kind : std::uint8_t { scalar, sequence, mapping };
  Kind kind = Kind::scalar;
  bool plain = false;                // a scalar written plain (unquoted, not a block scalar)
  std::string value;                 // a scalar's text
  std::vector<std::uint32_t> items;  // sequence: its items; mapping: key, value, key, value...
};

struct YamlDocument {
  std::vector<YamlNode> nodes;
  std::uint32_t root = 0;
  bool has_aliases = false;  // some node is reached more than once
  const YamlNode& node(std::uint32_t index) const { return nodes[index]; }
  const YamlNode& root_node() const { return nodes[root]; }
};

// The one document of `text`. A text without a document (nothing, blank lines, comments) gives
// a document whose root is an empty plain scalar. Nothing for: a syntax error anywhere, a second
// document, an alias of an anchor not completed before it, collections nested deeper than
// yaml_max_depth (counting through aliases).
//
// U+0085, U+2028 and U+2029 are ordinary characters in YAML 1.2 but line breaks to libyaml;
// they are read as ordinary characters, so a text written by a YAML 1.2 writer reads back.
// (Each is read through a private-use character, U+E000 to U+F8FF, that the text does not hold
// raw or as four hexadecimal digits in a row; a text that leaves none free gives nothing.)
// Reading takes time in proportion to the text, whatever it holds.
//
// The record files' own simple lines are read directly; everything else goes through libyaml.
std::optional<YamlDocument> parse_yaml_document(std::string_view text);

// The same into `doc`, whose storage is reused (for reading many files in a row); false where
// parse_yaml_document gives nothing, `doc` then holding no meaningful tree.
bool parse_yaml_document_into(std::string_view text, YamlDocument& doc);

// The same, always through libyaml (to check the direct reading against it).
std::optional<YamlDocument> parse_yaml_document_with_libyaml(std::string_view text);

}  // namespace quillbay::text
