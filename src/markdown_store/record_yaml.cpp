/*
 * Converts the four record types to and from their YAML front matter, driven by each type's field
 * table. Writing walks the table in order and picks a YamlMappingWriter call by the member's type;
 * the writer's finish gives the text or its failure. Reading parses into a per-thread scratch
 * document, then walks the root mapping, matching keys to table fields and reading each value with
 * the overload for the member's type. Once the walk ends, it checks that every required field was
 * seen. Texts are moved out of the parsed tree only when the document has no aliases.
 */
#include <array>
#include <cstddef>

#include "base/result.hpp"
#include "markdown_store/record_forms.hpp"
#include "text/yaml_reader.hpp"
#include "text/yaml_scalar.hpp"
#include "text/yaml_writer.hpp"

namespace quillbay::markdown_store {

using text::FieldTable;
using text::YamlDocument;
using text::YamlNode;

namespace {

// The value writers by the member's type.
void write_value(text::YamlMappingWriter& w, std::string_view key, const std::string& value) {
  w.text(key, value);
}
void write_value(text::YamlMappingWriter& w, std::string_view key,
                 const std::optional<std::string>& value) {
  w.optional_text(key, value);
}
void write_value(text::YamlMappingWriter& w, std::string_view key, double value) {
  w.number(key, value);
}
void write_value(text::YamlMappingWriter& w, std::string_view key, std::optional<double> value) {
  w.optional_number(key, value);
}
void write_value(text::YamlMappingWriter& w, std::string_view key,
                 const std::vector<std::string>& values) {
  w.text_list(key, values);
}

template <class Record, class... Members>
Result<std::string> to_yaml(const Record& record, const FieldTable<Record, Members...>& table) {
  text::YamlMappingWriter w;
  text::for_each_field(table,
                       [&](const auto& field) { write_value(w, field.key, record.*field.member); });
  return std::move(w).finish();
}

// The document being read. Texts are moved out of the tree unless an alias may reach the same
// node again.
struct Source {
  YamlDocument& doc;
  // Moving is off when the document has aliases. An alias can bring two fields to one node, and
  // the second read would then get a moved-from string.
  bool move;
  void take(YamlNode& node, std::string& out) const {
    if (move)
      out = std::move(node.value);
    else
      out = node.value;
  }
};

// The value readers by the member's type; each gives false for a value of the wrong form.

bool read_value(const Source& source, YamlNode& node, std::string& out) {
  if (node.kind != YamlNode::Kind::scalar) return false;
  source.take(node, out);
  return true;
}

bool is_absent(const YamlNode& node) {
  // Only a plain null word counts as absent; a quoted "null" stays text.
  return node.kind == YamlNode::Kind::scalar && node.plain && text::yaml_is_null_word(node.value);
}

bool read_value(const Source& source, YamlNode& node, std::optional<std::string>& out) {
  if (is_absent(node)) {
    out.reset();
    return true;
  }
  if (node.kind != YamlNode::Kind::scalar) return false;
  source.take(node, out.emplace());
  return true;
}

bool read_value(const Source&, YamlNode& node, double& out) {
  // Numbers must be plain scalars: a quoted "3" is text and is refused here.
  if (node.kind != YamlNode::Kind::scalar || !node.plain) return false;
  const std::optional<double> value = text::yaml_parse_number(node.value);
  if (!value) return false;
  out = *value;
  return true;
}

bool read_value(const Source& source, YamlNode& node, std::optional<double>& out) {
  if (is_absent(node)) {
    out.reset();
    return true;
  }
  // On failure, out is left holding a value. This does not matter, because from_yaml then discards
  // the whole record.
  return read_value(source, node, out.emplace());
}

bool read_value(const Source& source, YamlNode& node, std::vector<std::string>& out) {
  out.clear();
  // An empty plain scalar (a key with nothing after the colon) reads as an empty list. Any other
  // scalar is the wrong form.
  if (node.kind == YamlNode::Kind::scalar) return node.plain && node.value.empty();
  if (node.kind != YamlNode::Kind::sequence) return false;
  out.reserve(node.items.size());
  for (std::uint32_t item : node.items) {
    YamlNode& element = source.doc.nodes[item];
    // Only flat lists of texts are accepted; a nested list or mapping item refuses the field.
    if (element.kind != YamlNode::Kind::scalar) return false;
    source.take(element, out.emplace_back());
  }
  return true;
}

// Reads the root mapping of the front matter into `record`: each key that names one of the
// table's fields is read into its member, other keys are skipped. A field named twice, a key
// that is not a scalar or a value of the wrong form ends the walk with false. Marks each field
// seen.
template <class Record, class... Members>
bool read_mapping(const Source& source, const FieldTable<Record, Members...>& table, Record& record,
                  std::array<bool, sizeof...(Members)>& seen) {
  const YamlNode& root = source.doc.root_node();
  // An empty document reads as an empty mapping. Every field is then unseen, so it parses only
  // when the table requires no field.
  if (root.kind == YamlNode::Kind::scalar) return root.plain && root.value.empty();
  if (root.kind != YamlNode::Kind::mapping) return false;
  // Items alternate key, value, key, value. The i + 1 bound keeps an odd count from reading past
  // the end.
  for (std::size_t i = 0; i + 1 < root.items.size(); i += 2) {
    const YamlNode& key = source.doc.node(root.items[i]);
    if (key.kind != YamlNode::Kind::scalar) return false;
    for (std::size_t f = 0; f < seen.size(); ++f) {
      if (key.value != table.keys[f]) continue;
      // A key given twice refuses the whole record rather than keeping either value.
      if (seen[f]) return false;
      seen[f] = true;
      YamlNode& value = source.doc.nodes[root.items[i + 1]];
      // visit_field turns the runtime index f into that field's compile-time type, so the right
      // read_value overload runs.
      const bool read = text::visit_field(
          table, f, [&](const auto& field) { return read_value(source, value, record.*field.member); });
      if (!read) return false;
      break;
    }
  }
  return true;
}

// One document per thread whose storage every read reuses.
YamlDocument& scratch_document() {
  // thread_local gives each thread its own document, so concurrent reads share no tree. Its
  // storage is reused from one read to the next. The returned record holds copied or moved strings
  // and keeps no reference into it.
  thread_local YamlDocument doc;
  return doc;
}

template <class Record, class... Members>
std::optional<Record> from_yaml(std::string_view yaml, const FieldTable<Record, Members...>& table) {
  YamlDocument& doc = scratch_document();
  // Any syntax error, or nesting deeper than the reader allows, ends the read here.
  if (!text::parse_yaml_document_into(yaml, doc)) return std::nullopt;
  const Source source{doc, !doc.has_aliases};
  std::array<bool, sizeof...(Members)> seen{};
  Record record;
  if (!read_mapping(source, table, record, seen)) return std::nullopt;
  for (std::size_t f = 0; f < seen.size(); ++f)
    if (table.required[f] && !seen[f]) return std::nullopt;
  return record;
}

}  // namespace

Result<std::string> student_record_to_yaml(const StudentRecord& r) {
  return to_yaml(r, student_record_fields);
}

Result<std::string> session_record_to_yaml(const SessionRecord& r) {
  return to_yaml(r, session_record_fields);
}

Result<std::string> transcript_record_to_yaml(const TranscriptRecord& r) {
  return to_yaml(r, transcript_record_fields);
}

Result<std::string> analysis_record_to_yaml(const AnalysisRecord& r) {
  return to_yaml(r, analysis_record_fields);
}

std::optional<StudentRecord> student_record_from_yaml(std::string_view yaml) {
  return from_yaml(yaml, student_record_fields);
}

std::optional<SessionRecord> session_record_from_yaml(std::string_view yaml) {
  return from_yaml(yaml, session_record_fields);
}

std::optional<TranscriptRecord> transcript_record_from_yaml(std::string_view yaml) {
  return from_yaml(yaml, transcript_record_fields);
}

std::optional<AnalysisRecord> analysis_record_from_yaml(std::string_view yaml) {
  return from_yaml(yaml, analysis_record_fields);
}

}  // namespace quillbay::markdown_store
