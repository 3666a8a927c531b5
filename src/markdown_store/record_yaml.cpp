#include <array>
#include <cstddef>

#include "base/result.hpp"
#include "markdown_store/record_forms.hpp"
#include "text/yaml_reader.hpp"
#include "text/yaml_scalar.hpp"
#include "text/yaml_writer.hpp"

namespace quillbay::markdown_store {

using text::YamlDocument;
using text::YamlNode;

Result<std::string> student_record_to_yaml(const StudentRecord& r) {
  text::YamlMappingWriter w;
  w.text("id", r.id);
  w.text("name", r.name);
  w.text("created_at", r.created_at);
  return std::move(w).finish();
}

Result<std::string> session_record_to_yaml(const SessionRecord& r) {
  text::YamlMappingWriter w;
  w.text("id", r.id);
  w.text("student_id", r.student_id);
  w.text("topic", r.topic);
  w.text("created_at", r.created_at);
  w.optional_text("recording_file", r.recording_file);
  w.text("status", r.status);
  w.optional_number("duration_seconds", r.duration_seconds);
  return std::move(w).finish();
}

Result<std::string> transcript_record_to_yaml(const TranscriptRecord& r) {
  text::YamlMappingWriter w;
  w.text("session_id", r.session_id);
  w.text("model_used", r.model_used);
  w.text("generated_at", r.generated_at);
  w.number("duration_seconds", r.duration_seconds);
  return std::move(w).finish();
}

Result<std::string> analysis_record_to_yaml(const AnalysisRecord& r) {
  text::YamlMappingWriter w;
  w.text("session_id", r.session_id);
  w.text("generated_at", r.generated_at);
  w.text("deepseek_model", r.deepseek_model);
  w.text("recap", r.recap);
  w.text_list("problems", r.problems);
  w.text_list("exercises", r.exercises);
  return std::move(w).finish();
}

namespace {

// The value readers by kind of field; each gives false for a value of the wrong form.

// Texts are moved out of the tree unless an alias may reach the same node again.
struct Texts {
  bool move;
  void take(YamlNode& node, std::string& out) const {
    if (move)
      out = std::move(node.value);
    else
      out = node.value;
  }
};

bool read_text(const Texts& texts, YamlNode& node, std::string& out) {
  if (node.kind != YamlNode::Kind::scalar) return false;
  texts.take(node, out);
  return true;
}

bool is_absent(const YamlNode& node) {
  return node.kind == YamlNode::Kind::scalar && node.plain && text::yaml_is_null_word(node.value);
}

bool read_optional_text(const Texts& texts, YamlNode& node, std::optional<std::string>& out) {
  if (is_absent(node)) {
    out.reset();
    return true;
  }
  if (node.kind != YamlNode::Kind::scalar) return false;
  texts.take(node, out.emplace());
  return true;
}

bool read_number(const YamlNode& node, double& out) {
  if (node.kind != YamlNode::Kind::scalar || !node.plain) return false;
  const std::optional<double> value = text::yaml_parse_number(node.value);
  if (!value) return false;
  out = *value;
  return true;
}

bool read_optional_number(const YamlNode& node, std::optional<double>& out) {
  if (is_absent(node)) {
    out.reset();
    return true;
  }
  double value;
  if (!read_number(node, value)) return false;
  out = value;
  return true;
}

bool read_text_list(const Texts& texts, YamlDocument& doc, const YamlNode& node,
                    std::vector<std::string>& out) {
  out.clear();
  if (node.kind == YamlNode::Kind::scalar) return node.plain && node.value.empty();
  if (node.kind != YamlNode::Kind::sequence) return false;
  out.reserve(node.items.size());
  for (std::uint32_t item : node.items) {
    YamlNode& element = doc.nodes[item];
    if (element.kind != YamlNode::Kind::scalar) return false;
    texts.take(element, out.emplace_back());
  }
  return true;
}

// Walks the root mapping of the front matter. For each key that names one of `names`, calls
// read(field index, value node); a field named twice, a key that is not a scalar or a failed
// read ends the walk with false. Marks each field seen.
template <std::size_t N, class Read>
bool read_mapping(YamlDocument& doc, const std::array<std::string_view, N>& names,
                  std::array<bool, N>& seen, Read&& read) {
  const YamlNode& root = doc.root_node();
  if (root.kind == YamlNode::Kind::scalar) return root.plain && root.value.empty();
  if (root.kind != YamlNode::Kind::mapping) return false;
  for (std::size_t i = 0; i + 1 < root.items.size(); i += 2) {
    const YamlNode& key = doc.node(root.items[i]);
    if (key.kind != YamlNode::Kind::scalar) return false;
    for (std::size_t f = 0; f < N; ++f) {
      if (key.value != names[f]) continue;
      if (seen[f]) return false;
      seen[f] = true;
      if (!read(f, doc.nodes[root.items[i + 1]])) return false;
      break;
    }
  }
  return true;
}

// One document per thread whose storage every read reuses.
YamlDocument* scratch_document() {
  thread_local YamlDocument doc;
  return &doc;
}

template <std::size_t N>
bool all_seen(const std::array<bool, N>& seen, const std::array<bool, N>& required) {
  for (std::size_t f = 0; f < N; ++f)
    if (required[f] && !seen[f]) return false;
  return true;
}

}  // namespace

std::optional<StudentRecord> student_record_from_yaml(std::string_view yaml) {
  YamlDocument* doc = scratch_document();
  if (!text::parse_yaml_document_into(yaml, *doc)) return std::nullopt;
  const Texts texts{!doc->has_aliases};
  static constexpr std::array<std::string_view, 3> names = {"id", "name", "created_at"};
  std::array<bool, 3> seen{};
  StudentRecord r;
  const bool ok = read_mapping(*doc, names, seen, [&](std::size_t f, YamlNode& v) {
    switch (f) {
      case 0: return read_text(texts, v, r.id);
      case 1: return read_text(texts, v, r.name);
      default: return read_text(texts, v, r.created_at);
    }
  });
  if (!ok || !all_seen(seen, {true, true, true})) return std::nullopt;
  return r;
}

std::optional<SessionRecord> session_record_from_yaml(std::string_view yaml) {
  YamlDocument* doc = scratch_document();
  if (!text::parse_yaml_document_into(yaml, *doc)) return std::nullopt;
  const Texts texts{!doc->has_aliases};
  static constexpr std::array<std::string_view, 7> names = {
      "id", "student_id", "topic", "created_at", "recording_file", "status", "duration_seconds"};
  std::array<bool, 7> seen{};
  SessionRecord r;
  const bool ok = read_mapping(*doc, names, seen, [&](std::size_t f, YamlNode& v) {
    switch (f) {
      case 0: return read_text(texts, v, r.id);
      case 1: return read_text(texts, v, r.student_id);
      case 2: return read_text(texts, v, r.topic);
      case 3: return read_text(texts, v, r.created_at);
      case 4: return read_optional_text(texts, v, r.recording_file);
      case 5: return read_text(texts, v, r.status);
      default: return read_optional_number(v, r.duration_seconds);
    }
  });
  if (!ok || !all_seen(seen, {true, true, true, true, false, true, false})) return std::nullopt;
  return r;
}

std::optional<TranscriptRecord> transcript_record_from_yaml(std::string_view yaml) {
  YamlDocument* doc = scratch_document();
  if (!text::parse_yaml_document_into(yaml, *doc)) return std::nullopt;
  const Texts texts{!doc->has_aliases};
  static constexpr std::array<std::string_view, 4> names = {"session_id", "model_used", "generated_at",
                                                            "duration_seconds"};
  std::array<bool, 4> seen{};
  TranscriptRecord r;
  const bool ok = read_mapping(*doc, names, seen, [&](std::size_t f, YamlNode& v) {
    switch (f) {
      case 0: return read_text(texts, v, r.session_id);
      case 1: return read_text(texts, v, r.model_used);
      case 2: return read_text(texts, v, r.generated_at);
      default: return read_number(v, r.duration_seconds);
    }
  });
  if (!ok || !all_seen(seen, {true, true, true, true})) return std::nullopt;
  return r;
}

std::optional<AnalysisRecord> analysis_record_from_yaml(std::string_view yaml) {
  YamlDocument* doc = scratch_document();
  if (!text::parse_yaml_document_into(yaml, *doc)) return std::nullopt;
  const Texts texts{!doc->has_aliases};
  static constexpr std::array<std::string_view, 6> names = {
      "session_id", "generated_at", "deepseek_model", "recap", "problems", "exercises"};
  std::array<bool, 6> seen{};
  AnalysisRecord r;
  const bool ok = read_mapping(*doc, names, seen, [&](std::size_t f, YamlNode& v) {
    switch (f) {
      case 0: return read_text(texts, v, r.session_id);
      case 1: return read_text(texts, v, r.generated_at);
      case 2: return read_text(texts, v, r.deepseek_model);
      case 3: return read_text(texts, v, r.recap);
      case 4: return read_text_list(texts, *doc, v, r.problems);
      default: return read_text_list(texts, *doc, v, r.exercises);
    }
  });
  if (!ok || !all_seen(seen, {true, true, true, false, true, true})) return std::nullopt;
  return r;
}

}  // namespace quillbay::markdown_store
