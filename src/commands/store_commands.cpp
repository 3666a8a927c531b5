// Rows of the record store's commands: students, sessions, transcripts, analyses and imports.
#include <chrono>
#include <span>

#include "commands/command_args.hpp"
#include "commands/command_table.hpp"
#include "config/app_config.hpp"
#include "markdown_store/layout.hpp"
#include "markdown_store/record_forms.hpp"
#include "markdown_store/store.hpp"
#include "sidecar_supervisor/audio_length.hpp"
#include "sidecar_supervisor/sidecar_state.hpp"
#include "text/json_writer.hpp"

namespace quillbay::commands {

namespace {

namespace ms = markdown_store;
using config::ConfigState;

// A JSON array of records, each written by `append`; `bytes_each` is a guess of one record's
// size, so that a long list is written without growing the string again and again.
template <class Record>
std::string json_array(const std::vector<Record>& records, void (*append)(std::string&, const Record&),
                       std::size_t bytes_each) {
  std::string out;
  out.reserve(records.size() * bytes_each + 2);
  out.push_back('[');
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i) out.push_back(',');
    append(out, records[i]);
  }
  out.push_back(']');
  return out;
}

std::string students_json(const std::vector<ms::StudentRecord>& students) {
  return json_array(students, ms::append_student_record_json, 100);
}

std::string sessions_json(const std::vector<ms::SessionRecord>& sessions) {
  return json_array(sessions, ms::append_session_record_json, 220);
}

template <class View, class ToJson>
auto optional_json(ToJson to_json) {
  return
      [to_json](const std::optional<View>& view) { return view ? to_json(*view) : std::string("null"); };
}

void run_create_student(shell::CommandRequest& request) {
  Args args(request);
  auto state = args.state<ConfigState>();
  auto name = args.text("name");
  if (args.reject_if_failed()) return;
  answer(request, ms::create_student(**state, *name), ms::student_record_to_json);
}

void run_list_students(shell::CommandRequest& request) {
  Args args(request);
  auto state = args.state<ConfigState>();
  if (args.reject_if_failed()) return;
  answer(request, ms::list_students(**state), students_json);
}

void run_delete_student(shell::CommandRequest& request) {
  Args args(request);
  auto state = args.state<ConfigState>();
  auto student_id = args.text("studentId");
  if (args.reject_if_failed()) return;
  answer(request, ms::delete_student(**state, *student_id));
}

void run_create_session(shell::CommandRequest& request) {
  Args args(request);
  auto state = args.state<ConfigState>();
  auto student_id = args.text("studentId");
  auto topic = args.text("topic");
  if (args.reject_if_failed()) return;
  answer(request, ms::create_session(**state, *student_id, *topic), ms::session_record_to_json);
}

void run_list_sessions(shell::CommandRequest& request) {
  Args args(request);
  auto state = args.state<ConfigState>();
  auto student_id = args.text("studentId");
  if (args.reject_if_failed()) return;
  answer(request, ms::list_sessions(**state, *student_id), sessions_json);
}

void run_delete_session(shell::CommandRequest& request) {
  Args args(request);
  auto state = args.state<ConfigState>();
  auto student_id = args.text("studentId");
  auto session_id = args.text("sessionId");
  if (args.reject_if_failed()) return;
  answer(request, ms::delete_session(**state, *student_id, *session_id));
}

void run_get_session_dir(shell::CommandRequest& request) {
  Args args(request);
  auto state = args.state<ConfigState>();
  auto student_id = args.text("studentId");
  auto session_id = args.text("sessionId");
  if (args.reject_if_failed()) return;
  answer(request, ms::get_session_dir(**state, *student_id, *session_id),
         [](const std::string& path) { return text::json_string(path); });
}

void run_update_session_status(shell::CommandRequest& request) {
  Args args(request);
  auto state = args.state<ConfigState>();
  auto student_id = args.text("studentId");
  auto session_id = args.text("sessionId");
  auto status = args.text("status");
  auto recording_file = args.optional_text("recordingFile");
  auto duration_seconds = args.optional_number("durationSeconds");
  if (args.reject_if_failed()) return;
  answer(request,
         ms::update_session_status(**state, *student_id, *session_id, *status, *recording_file,
                                   *duration_seconds),
         ms::session_record_to_json);
}

void run_write_transcript(shell::CommandRequest& request) {
  Args args(request);
  auto state = args.state<ConfigState>();
  auto student_id = args.text("studentId");
  auto session_id = args.text("sessionId");
  auto text = args.text("text");
  auto model_used = args.text("modelUsed");
  auto duration_seconds = args.number("durationSeconds");
  if (args.reject_if_failed()) return;
  answer(request,
         ms::write_transcript(**state, *student_id, *session_id, *text, *model_used, *duration_seconds));
}

void run_write_analysis(shell::CommandRequest& request) {
  Args args(request);
  auto state = args.state<ConfigState>();
  auto student_id = args.text("studentId");
  auto session_id = args.text("sessionId");
  auto recap = args.text("recap");
  auto problems = args.text_list("problems");
  auto exercises = args.text_list("exercises");
  auto deepseek_model = args.text("deepseekModel");
  if (args.reject_if_failed()) return;
  answer(request, ms::write_analysis(**state, *student_id, *session_id, *recap, *problems, *exercises,
                                     *deepseek_model));
}

void run_read_transcript(shell::CommandRequest& request) {
  Args args(request);
  auto state = args.state<ConfigState>();
  auto student_id = args.text("studentId");
  auto session_id = args.text("sessionId");
  if (args.reject_if_failed()) return;
  answer(request, ms::read_transcript(**state, *student_id, *session_id),
         optional_json<ms::TranscriptView>(ms::transcript_view_to_json));
}

void run_read_analysis(shell::CommandRequest& request) {
  Args args(request);
  auto state = args.state<ConfigState>();
  auto student_id = args.text("studentId");
  auto session_id = args.text("sessionId");
  if (args.reject_if_failed()) return;
  answer(request, ms::read_analysis(**state, *student_id, *session_id),
         optional_json<ms::AnalysisView>(ms::analysis_view_to_json));
}

// How long an import waits for the sidecar to measure its copy. A container that states its
// length answers at once; one that does not (a WebM written as a stream, an MP3 without a length
// header) is read through: 12 to 25 s for 1 GiB (a day of audio) measured on a machine loaded
// three times over. This leaves room for several times that and only bounds a sidecar that has
// stopped answering.
constexpr std::chrono::seconds copy_check_timeout{120};

// The import's copy is measured by the sidecar before it replaces anything, so that only audio
// the sidecar can read becomes a session's recording: the page measured the chosen file, but it
// may have changed since. The texts name the chosen file, as the page's own check does.
ms::CheckCopy sidecar_check(const sidecar_supervisor::SidecarState& sidecar, std::string chosen) {
  return [&sidecar, chosen = std::move(chosen)](const std::filesystem::path& copy) -> Result<void> {
    // The last port the sidecar announced, as get_sidecar_port gives it to the page.
    const std::optional<std::uint16_t> port = sidecar.port();
    if (!port)
      return std::unexpected("Nothing was imported: the recording service could not check " + chosen);
    const auto length =
        sidecar_supervisor::sidecar_audio_length(*port, copy.string(), copy_check_timeout);
    if (length) return {};
    if (length.error().kind == sidecar_supervisor::AudioLengthFailure::Kind::refused)
      return std::unexpected("Unreadable or unsupported audio file: " + chosen +
                             " (it may have changed while it was copied; nothing was imported)");
    return std::unexpected("Nothing was imported: the recording service could not check " + chosen);
  };
}

void run_import_recording(shell::CommandRequest& request) {
  Args args(request);
  auto state = args.state<ConfigState>();
  auto sidecar = args.state<sidecar_supervisor::SidecarState>();
  auto student_id = args.text("studentId");
  auto session_id = args.text("sessionId");
  auto source_path = args.text("sourcePath");
  if (args.reject_if_failed()) return;
  ms::SetAside replaced;
  answer(request,
         ms::import_recording(**state, *student_id, *session_id, *source_path,
                              sidecar_check(**sidecar, *source_path), &replaced),
         ms::session_record_to_json);
  // The recording it replaced goes once the answer is on its way, off the main thread.
  ms::remove_in_background(std::move(replaced));
}

constexpr CommandRow rows[] = {
    {"create_student", run_create_student},     {"list_students", run_list_students},
    {"delete_student", run_delete_student},     {"create_session", run_create_session},
    {"list_sessions", run_list_sessions},       {"delete_session", run_delete_session},
    {"get_session_dir", run_get_session_dir},   {"update_session_status", run_update_session_status},
    {"write_transcript", run_write_transcript}, {"write_analysis", run_write_analysis},
    {"read_transcript", run_read_transcript},   {"read_analysis", run_read_analysis},
    {"import_recording", run_import_recording},
};

}  // namespace

std::span<const CommandRow> store_command_rows() { return rows; }

}  // namespace quillbay::commands
