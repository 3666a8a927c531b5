// The YAML reader's entry: the record files' simple lines directly (yaml_fast_path.cpp),
// everything else through libyaml (yaml_libyaml_reader.cpp).
#include "text/yaml_reader.hpp"

#include "text/yaml_fast_path.hpp"

namespace quillbay::text {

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

}  // namespace quillbay::text
