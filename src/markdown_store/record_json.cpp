#include "markdown_store/record_forms.hpp"
#include "text/json_writer.hpp"

namespace quillbay::markdown_store {

using text::append_json_number;
using text::append_json_optional_string;
using text::append_json_string;
using text::append_json_string_list;

void append_student_record_json(std::string& out, const StudentRecord& r) {
  out += "{\"id\":";
  append_json_string(out, r.id);
  out += ",\"name\":";
  append_json_string(out, r.name);
  out += ",\"created_at\":";
  append_json_string(out, r.created_at);
  out.push_back('}');
}

void append_session_record_json(std::string& out, const SessionRecord& r) {
  out += "{\"id\":";
  append_json_string(out, r.id);
  out += ",\"student_id\":";
  append_json_string(out, r.student_id);
  out += ",\"topic\":";
  append_json_string(out, r.topic);
  out += ",\"created_at\":";
  append_json_string(out, r.created_at);
  out += ",\"recording_file\":";
  append_json_optional_string(out, r.recording_file);
  out += ",\"status\":";
  append_json_string(out, r.status);
  out += ",\"duration_seconds\":";
  if (r.duration_seconds)
    append_json_number(out, *r.duration_seconds);
  else
    out += "null";
  out.push_back('}');
}

std::string student_record_to_json(const StudentRecord& r) {
  std::string out;
  append_student_record_json(out, r);
  return out;
}

std::string session_record_to_json(const SessionRecord& r) {
  std::string out;
  append_session_record_json(out, r);
  return out;
}

std::string transcript_view_to_json(const TranscriptView& v) {
  std::string out = "{\"text\":";
  append_json_string(out, v.text);
  out += ",\"model_used\":";
  append_json_string(out, v.model_used);
  out += ",\"generated_at\":";
  append_json_string(out, v.generated_at);
  out += ",\"duration_seconds\":";
  append_json_number(out, v.duration_seconds);
  out.push_back('}');
  return out;
}

std::string analysis_view_to_json(const AnalysisView& v) {
  std::string out = "{\"recap\":";
  append_json_string(out, v.recap);
  out += ",\"problems\":";
  append_json_string_list(out, v.problems);
  out += ",\"exercises\":";
  append_json_string_list(out, v.exercises);
  out += ",\"model\":";
  append_json_string(out, v.model);
  out += ",\"generated_at\":";
  append_json_string(out, v.generated_at);
  out.push_back('}');
  return out;
}

}  // namespace quillbay::markdown_store
