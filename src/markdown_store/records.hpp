// The store's record types and the two views answered to the page. Field order is the key order
// of every YAML and JSON form. Records are plain values: copied, changed field by field and
// written back whole.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quillbay::markdown_store {

// Front matter of profile.md.
struct StudentRecord {
  std::string id;
  std::string name;
  std::string created_at;

  bool operator==(const StudentRecord&) const = default;
};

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

// Front matter of transcript.md; the transcript itself is the body.
struct TranscriptRecord {
  std::string session_id;
  std::string model_used;
  std::string generated_at;
  double duration_seconds = 0.0;

  bool operator==(const TranscriptRecord&) const = default;
};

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

// The answer of read_transcript.
struct TranscriptView {
  std::string text;
  std::string model_used;
  std::string generated_at;
  double duration_seconds = 0.0;

  bool operator==(const TranscriptView&) const = default;
};

// The answer of read_analysis.
struct AnalysisView {
  std::string recap;
  std::vector<std::string> problems;
  std::vector<std::string> exercises;
  std::string model;
  std::string generated_at;

  bool operator==(const AnalysisView&) const = default;
};

}  // namespace quillbay::markdown_store
