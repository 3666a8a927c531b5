/*
 * Writes the student and session records and the transcript and analysis views as compact JSON.
 * Each function hands the value to the text library's JSON templates with the type's field table
 * from records.hpp, so the keys follow the table's order. The append_ forms add to an existing
 * string; the others return a new one.
 */
#include "markdown_store/record_forms.hpp"
#include "text/json_writer.hpp"

namespace quillbay::markdown_store {

using text::append_json_object;
using text::json_object;

void append_student_record_json(std::string& out, const StudentRecord& r) {
  append_json_object<student_record_fields>(out, r);
}

void append_session_record_json(std::string& out, const SessionRecord& r) {
  append_json_object<session_record_fields>(out, r);
}

std::string student_record_to_json(const StudentRecord& r) {
  return json_object<student_record_fields>(r);
}

std::string session_record_to_json(const SessionRecord& r) {
  return json_object<session_record_fields>(r);
}

std::string transcript_view_to_json(const TranscriptView& v) {
  return json_object<transcript_view_fields>(v);
}

std::string analysis_view_to_json(const AnalysisView& v) { return json_object<analysis_view_fields>(v); }

}  // namespace quillbay::markdown_store
