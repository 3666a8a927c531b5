// The direct reading of the record files' own simple lines, without libyaml: private to the
// YAML reader (yaml_reader.cpp).
#pragma once

#include <string_view>

#include "text/yaml_reader.hpp"

namespace quillbay::text {

// The record files' own shape, read without libyaml: a block mapping of "key: value" lines
// whose values are one-line plain or single-quoted scalars, "[]", or an empty value followed by
// "- item" lines. Gives nothing for anything else (literal blocks, double quotes, comments,
// flow collections, anchors, indentation...), which then goes to libyaml. It accepts only text
// that libyaml reads to the same tree.
//
// True with the tree in `doc` (its storage reused); false, `doc` then holding no meaningful tree,
// for any text that is not of that shape.
bool parse_simple_mapping(std::string_view text, YamlDocument& doc);

}  // namespace quillbay::text
