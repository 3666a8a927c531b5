// The YAML and JSON forms of the records and views, all driven by the types' field tables
// (records.hpp): keys, their order and which fields a reader requires come from the table, how
// a value is written and read from the member's type.
//
// YAML writers: one block mapping, a line per field in field order, ending in a line feed. They
// fail only for a text that is not valid UTF-8 (which no YAML document can hold).
// YAML readers: the front matter text of one document -> the record, or nothing. A root that is
// not a mapping, a key that is not a scalar, a field given twice, a value of the wrong form, a
// missing required field, nesting deeper than 128 or a syntax error all give nothing. Keys that
// name no field are skipped.
// JSON writers: compact objects, keys in field order.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "markdown_store/records.hpp"

namespace quillbay::markdown_store {

Result<std::string> student_record_to_yaml(const StudentRecord& record);
Result<std::string> session_record_to_yaml(const SessionRecord& record);
Result<std::string> transcript_record_to_yaml(const TranscriptRecord& record);
Result<std::string> analysis_record_to_yaml(const AnalysisRecord& record);

std::optional<StudentRecord> student_record_from_yaml(std::string_view yaml);
std::optional<SessionRecord> session_record_from_yaml(std::string_view yaml);
std::optional<TranscriptRecord> transcript_record_from_yaml(std::string_view yaml);
std::optional<AnalysisRecord> analysis_record_from_yaml(std::string_view yaml);

void append_student_record_json(std::string& out, const StudentRecord& record);
void append_session_record_json(std::string& out, const SessionRecord& record);
std::string student_record_to_json(const StudentRecord& record);
std::string session_record_to_json(const SessionRecord& record);
std::string transcript_view_to_json(const TranscriptView& view);
std::string analysis_view_to_json(const AnalysisView& view);

// Overloads by record type, for code that handles all four alike.
inline Result<std::string> record_to_yaml(const StudentRecord& r) { return student_record_to_yaml(r); }
inline Result<std::string> record_to_yaml(const SessionRecord& r) { return session_record_to_yaml(r); }
inline Result<std::string> record_to_yaml(const TranscriptRecord& r) {
  return transcript_record_to_yaml(r);
}
inline Result<std::string> record_to_yaml(const AnalysisRecord& r) { return analysis_record_to_yaml(r); }

template <class Record>
std::optional<Record> record_from_yaml(std::string_view yaml);
template <>
inline std::optional<StudentRecord> record_from_yaml<StudentRecord>(std::string_view y) {
  return student_record_from_yaml(y);
}
template <>
inline std::optional<SessionRecord> record_from_yaml<SessionRecord>(std::string_view y) {
  return session_record_from_yaml(y);
}
template <>
inline std::optional<TranscriptRecord> record_from_yaml<TranscriptRecord>(std::string_view y) {
  return transcript_record_from_yaml(y);
}
template <>
inline std::optional<AnalysisRecord> record_from_yaml<AnalysisRecord>(std::string_view y) {
  return analysis_record_from_yaml(y);
}

}  // namespace quillbay::markdown_store
