// The store operations behind the page's commands. Each takes the configuration state (for the
// data folder, read anew by every operation) and the page's arguments, and gives its result or
// one error text that reaches the page unchanged: "Student not found", "Session not found",
// "Failed to read session", "Name cannot be empty", "Topic cannot be empty",
// "Invalid recording file name", the unsupported-type text of import_recording, the text of
// an import's refused copy (CheckCopy), or the file-system error text "<system message> (os
// error N)".
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "config/app_config.hpp"
#include "markdown_store/records.hpp"

namespace quillbay::markdown_store {

// Students, newest first (stable by the bytes of created_at). Creates the students folder.
// Entries under a temporary name (files.hpp) are passed over: a record folder being built.
Result<std::vector<StudentRecord>> list_students(const config::ConfigState& state);
// The student folder (with its sessions folder and profile.md) is built under a temporary name
// and renamed into place: it appears whole or not at all, and a failure leaves nothing.
Result<StudentRecord> create_student(const config::ConfigState& state, std::string_view name);
// Removes the student folder with everything in it, profile.md last (and in each session folder
// session.md last), so that a deletion that fails half-way leaves the student listed, and its
// sessions that are left listed, for another try. When the students folder does not let this
// process remove the folder, nothing is removed.
Result<void> delete_student(const config::ConfigState& state, std::string_view student_id);

// A student's sessions, newest first. Creates the student's sessions folder when missing.
Result<std::vector<SessionRecord>> list_sessions(const config::ConfigState& state,
                                                 std::string_view student_id);
// Built whole or not at all, as a student folder is.
Result<SessionRecord> create_session(const config::ConfigState& state, std::string_view student_id,
                                     std::string_view topic);
// Removes the session folder, session.md last, as delete_student does.
Result<void> delete_session(const config::ConfigState& state, std::string_view student_id,
                            std::string_view session_id);

// Sets the status and, when given, the recording file name and duration. A recording file
// name must be a plain file name in the session folder (not a record file). A previous
// recording of another name is removed once session.md names the new one.
Result<SessionRecord> update_session_status(const config::ConfigState& state,
                                            std::string_view student_id, std::string_view session_id,
                                            std::string_view status,
                                            const std::optional<std::string>& recording_file,
                                            std::optional<double> duration_seconds);

Result<void> write_transcript(const config::ConfigState& state, std::string_view student_id,
                              std::string_view session_id, std::string_view text,
                              std::string_view model_used, double duration_seconds);
Result<void> write_analysis(const config::ConfigState& state, std::string_view student_id,
                            std::string_view session_id, std::string_view recap,
                            const std::vector<std::string>& problems,
                            const std::vector<std::string>& exercises, std::string_view deepseek_model);

// Nothing (not an error) when the session has no readable transcript or analysis.
Result<std::optional<TranscriptView>> read_transcript(const config::ConfigState& state,
                                                      std::string_view student_id,
                                                      std::string_view session_id);
Result<std::optional<AnalysisView>> read_analysis(const config::ConfigState& state,
                                                  std::string_view student_id,
                                                  std::string_view session_id);

// Files an operation has put out of the way under a temporary name (a replaced recording), for
// its caller to remove after answering: removing a large file takes a while that nobody need
// wait for.
using SetAside = std::vector<std::filesystem::path>;

// Removes `files` on a detached thread and returns at once. Should the program end first, what
// is left stays as temporary files that a later write in their folder, or the clean-up at the
// next start, clears (once this process has ended; see remove_stale_temporaries).
void remove_in_background(SetAside files);

// The store's clean-up at start: removes the temporaries that processes which have ended left
// anywhere in the store (killed writes and imports, half-built student and session folders,
// replaced recordings not yet removed): in the students folder, each student folder, its
// sessions folder and each session folder. Only names of the temporary naming go, and never
// those of a running process. Failures are ignored.
void remove_abandoned_temporaries(const std::filesystem::path& students);
// The same on a detached thread, returning at once; the program may end while it runs (what is
// not removed then stays for the next start).
void remove_abandoned_temporaries_in_background(std::filesystem::path students);

// Checks the copy an import made of the chosen file before it becomes the session's recording:
// given the copy's path (inside the session folder, its name that of the recording), nothing
// when the copy may take the recording's place, or the text the import then fails with. The
// chosen file may have changed since it was looked at; only the copy is what will be kept.
using CheckCopy = std::function<Result<void>(const std::filesystem::path& copy)>;

// Copies a .wav, .mp3 or .webm file (extension in any case) into the session folder as
// "recording.<lower-case extension>", and marks the session recorded with no duration. The
// copy is made inside the session folder and handed to `check` before it replaces anything (a
// previous recording, or nothing for a first one): a refused copy is removed and the import
// fails with `check`'s text, the folder and the record as they were. An accepted copy is
// flushed to disk before it is renamed into place (the folder flushed after). Importing the
// session's own recording file copies (and checks) nothing. A sourcePath holding a NUL (which
// the system would read cut short) is refused with "Invalid argument (os error 22)" before the
// copy, and so is a session.md that may not be rewritten (the system's refusal), so that no
// recording is touched. A recording that the import replaces (of the same name, or the one of
// another name the record named) is renamed aside and added to `set_aside` for the caller to
// remove (removed here when `set_aside` is null); should the record's rewrite fail, the
// previous recording is put back. The folder's stale temporary files are removed before the
// copy.
Result<SessionRecord> import_recording(const config::ConfigState& state, std::string_view student_id,
                                       std::string_view session_id, std::string_view source_path,
                                       const CheckCopy& check, SetAside* set_aside = nullptr);

// Pieces exposed for tests.
std::string analysis_markdown(std::string_view recap, const std::vector<std::string>& problems,
                              const std::vector<std::string>& exercises);
std::string recap_from_body(std::string_view body);
// The extension import_recording reads from a path: lower-cased, empty when there is none.
std::string recording_extension(std::string_view source_path);
// A name that update_session_status accepts as a recording file and that a removal may touch.
bool is_plain_recording_name(std::string_view name);

}  // namespace quillbay::markdown_store
