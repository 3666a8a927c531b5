// libFuzzer target for the record readers: the YAML tree reader, the four record readers and
// the record file reader must never crash or trip a sanitizer on any bytes; the direct reading
// of simple front matter must give libyaml's tree; and a record file that reads must read back
// to the same record and body after it is written out again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "markdown_store/record_file.hpp"
#include "markdown_store/record_forms.hpp"
#include "text/yaml_reader.hpp"

namespace {

using namespace quillbay::markdown_store;

using quillbay::text::YamlDocument;
using quillbay::text::YamlNode;

bool same_tree(const YamlDocument& a, std::uint32_t ia, const YamlDocument& b, std::uint32_t ib) {
  const YamlNode& x = a.node(ia);
  const YamlNode& y = b.node(ib);
  if (x.kind != y.kind || x.plain != y.plain || x.value != y.value || x.items.size() != y.items.size())
    return false;
  for (std::size_t i = 0; i < x.items.size(); ++i)
    if (!same_tree(a, x.items[i], b, y.items[i])) return false;
  return true;
}

// The direct reading of the record files' simple lines must agree with libyaml exactly.
void check_direct_reading(std::string_view bytes) {
  const auto direct = quillbay::text::parse_yaml_document(bytes);
  const auto libyaml = quillbay::text::parse_yaml_document_with_libyaml(bytes);
  if (direct.has_value() != libyaml.has_value()) std::abort();
  if (direct && !same_tree(*direct, direct->root, *libyaml, libyaml->root)) std::abort();
}

template <class Record>
void check_record_file(std::string_view bytes) {
  const auto read = parse_record_file<Record>(bytes);
  if (!read) return;
  const auto yaml = record_to_yaml(read->record);
  if (!yaml) std::abort();  // texts that were read are valid UTF-8, so they can be written
  const auto content = record_file_content(read->record, read->body);
  if (!content) std::abort();
  const auto again = parse_record_file<Record>(*content);
  // Compared through the YAML text, which treats NaN durations as equal.
  if (!again || again->body != read->body || record_to_yaml(again->record) != yaml) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_direct_reading(bytes);
  (void)student_record_from_yaml(bytes);
  (void)analysis_record_from_yaml(bytes);
  check_record_file<StudentRecord>(bytes);
  check_record_file<SessionRecord>(bytes);
  check_record_file<TranscriptRecord>(bytes);
  check_record_file<AnalysisRecord>(bytes);
  return 0;
}
