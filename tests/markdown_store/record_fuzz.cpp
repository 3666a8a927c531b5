// libFuzzer target for the record readers: the YAML tree reader, the four record readers and
// the record file reader must never crash or trip a sanitizer on any bytes, and a record file
// that reads must read back to the same record and body after it is written out again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "markdown_store/record_file.hpp"
#include "markdown_store/record_forms.hpp"
#include "text/yaml_reader.hpp"

namespace {

using namespace quillbay::markdown_store;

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
  (void)quillbay::text::parse_yaml_document(bytes);
  (void)student_record_from_yaml(bytes);
  (void)analysis_record_from_yaml(bytes);
  check_record_file<StudentRecord>(bytes);
  check_record_file<SessionRecord>(bytes);
  check_record_file<TranscriptRecord>(bytes);
  check_record_file<AnalysisRecord>(bytes);
  return 0;
}
