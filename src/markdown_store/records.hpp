// The store's record types and the two views answered to the page. Each type's field table
// (below it) gives every field's key, the order of the keys in its YAML and JSON forms, and
// which fields a stored record must have when it is read; the forms (record_forms.hpp) are all
// driven by these tables. Records are plain values: copied, changed field by field and written
// back whole.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "text/field_table.hpp"

namespace quillbay::markdown_store {

// Front matter of profile.md.
struct StudentRecord {
  std::string id;
  std::string name;
  std::string created_at;

  bool operator==(const StudentRecord&) const = default;
};

inline constexpr auto student_record_fields =
    text::field_table(text::field("id", &StudentRecord::id), text::field("name", &StudentRecord::name),
                      text::field("created_at", &StudentRecord::created_at));

// Front matter of session.md.
struct SessionRecord {
  std::string id;
  std::string student_id;
  std::string topic;
  std::string created_at;
  std::optional<std::string> recording_file;
  std::string status;
  std::optional<double> duration_seconds;

  bool operator==(const SessionRecord&) const = default;
};

inline constexpr auto session_record_fields = text::field_table(
    text::field("id", &SessionRecord::id), text::field("student_id", &SessionRecord::student_id),
    text::field("topic", &SessionRecord::topic), text::field("created_at", &SessionRecord::created_at),
    text::field("recording_file", &SessionRecord::recording_file, text::Presence::may_be_missing),
    text::field("status", &SessionRecord::status),
    text::field("duration_seconds", &SessionRecord::duration_seconds, text::Presence::may_be_missing));

// Front matter of transcript.md; the transcript itself is the body.
struct TranscriptRecord {
  std::string session_id;
  std::string model_used;
  std::string generated_at;
  double duration_seconds = 0.0;

  bool operator==(const TranscriptRecord&) const = default;
};

inline constexpr auto transcript_record_fields =
    text::field_table(text::field("session_id", &TranscriptRecord::session_id),
                      text::field("model_used", &TranscriptRecord::model_used),
                      text::field("generated_at", &TranscriptRecord::generated_at),
                      text::field("duration_seconds", &TranscriptRecord::duration_seconds));

// Front matter of analysis.md; the body repeats the content as Markdown.
struct AnalysisRecord {
  std::string session_id;
  std::string generated_at;
  std::string deepseek_model;
  std::string recap;  // may be missing in a file: the empty text
  std::vector<std::string> problems;
  std::vector<std::string> exercises;

  bool operator==(const AnalysisRecord&) const = default;
};

inline constexpr auto analysis_record_fields =
    text::field_table(text::field("session_id", &AnalysisRecord::session_id),
                      text::field("generated_at", &AnalysisRecord::generated_at),
                      text::field("deepseek_model", &AnalysisRecord::deepseek_model),
                      text::field("recap", &AnalysisRecord::recap, text::Presence::may_be_missing),
                      text::field("problems", &AnalysisRecord::problems),
                      text::field("exercises", &AnalysisRecord::exercises));

// The answer of read_transcript (written only, so no field is read).
struct TranscriptView {
  std::string text;
  std::string model_used;
  std::string generated_at;
  double duration_seconds = 0.0;

  bool operator==(const TranscriptView&) const = default;
};

inline constexpr auto transcript_view_fields = text::field_table(
    text::field("text", &TranscriptView::text), text::field("model_used", &TranscriptView::model_used),
    text::field("generated_at", &TranscriptView::generated_at),
    text::field("duration_seconds", &TranscriptView::duration_seconds));

// The answer of read_analysis (written only).
struct AnalysisView {
  std::string recap;
  std::vector<std::string> problems;
  std::vector<std::string> exercises;
  std::string model;
  std::string generated_at;

  bool operator==(const AnalysisView&) const = default;
};

inline constexpr auto analysis_view_fields = text::field_table(
    text::field("recap", &AnalysisView::recap), text::field("problems", &AnalysisView::problems),
    text::field("exercises", &AnalysisView::exercises), text::field("model", &AnalysisView::model),
    text::field("generated_at", &AnalysisView::generated_at));

// A member added to a type is missing from no form.
static_assert(student_record_fields.covers_every_member() &&
              session_record_fields.covers_every_member() &&
              transcript_record_fields.covers_every_member() &&
              analysis_record_fields.covers_every_member() &&
              transcript_view_fields.covers_every_member() &&
              analysis_view_fields.covers_every_member());

}  // namespace quillbay::markdown_store
