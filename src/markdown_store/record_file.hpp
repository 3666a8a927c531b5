// The Markdown record file: "---\n", the record's YAML, "---\n", the body, one final "\n".
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "markdown_store/records.hpp"

namespace quillbay::markdown_store {

template <class Record>
struct RecordFile {
  Record record;
  std::string body;
};

// The bytes of a record file, or why the YAML could not be produced.
template <class Record>
Result<std::string> record_file_content(const Record& record, std::string_view body);

// Writes the record file at `path` (its folder must exist) through replace_file_atomically, so
// a crash or a full disk never leaves a truncated record. The error is the file-system error
// text, or the reason the YAML could not be produced (nothing is written).
template <class Record>
Result<void> write_markdown(const std::filesystem::path& path, const Record& record,
                            std::string_view body);

// The largest record file that is read (profile.md, session.md, transcript.md, analysis.md):
// far above any the program writes (a transcript of a whole day's speech is a few MiB), so that
// a larger one is no record of the store; it is read no further and counts as unreadable.
inline constexpr std::size_t max_record_file_size = std::size_t{64} << 20;

// Reads the record file at `path` as a Record: the record and the body (less the one final line
// end). Every failure (missing, unreadable, over max_record_file_size, not UTF-8, no front
// matter, YAML that is not such a record) gives nothing.
template <class Record>
std::optional<RecordFile<Record>> parse_front_matter(const std::filesystem::path& path);

// The same, reading from the folder open as `dir_fd` (relative `name`), as the lists do.
template <class Record>
std::optional<RecordFile<Record>> parse_front_matter_at(int dir_fd, const char* name);

// The same on bytes already in memory.
template <class Record>
std::optional<RecordFile<Record>> parse_record_file(std::string_view bytes);

// Only the record of those bytes (the body is not copied), as the lists need it.
template <class Record>
std::optional<Record> parse_record(std::string_view bytes);

// Replaces the file at `path` with `bytes` through files::replace_file: a temporary file in the
// same folder (written, flushed to disk, renamed, the folder flushed; removed on failure). A
// symbolic link is followed and the file it names is replaced (the link stays). An existing
// file that cannot be opened for writing is left as it is and gives the system's refusal
// ("Permission denied (os error 13)"); the new file keeps an existing file's permission bits.
// What is not a regular file once links are followed is never replaced (write_error_text names
// it). The folder's stale temporaries of the store's own files go first
// (remove_stale_temporaries). Gives the file-system error text.
Result<void> replace_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// The text of a failed write of the file at `path`: the system's text (base::os_error_text),
// after the path and ": " when the refusal is about the file there, one that is not a regular
// file (EISDIR, EINVAL: files::not_regular_error).
std::string write_error_text(const std::filesystem::path& path, int error);

// Whether replace_file_atomically may replace the file at `path`: its symbolic links followed,
// an existing file must be a regular file that this process may write (the effective ids
// decide). Gives the refusal's text (write_error_text) otherwise; a missing file may be written.
Result<void> check_replaceable(const std::filesystem::path& path);

// Whether `name` is one of the files the store writes in a student or session folder: the four
// record files and "recording.<wav|mp3|webm>".
bool is_store_file_name(std::string_view name);

// Whether `name` is one of the names an imported recording takes: "recording.<wav|mp3|webm>".
bool is_recording_name(std::string_view name);

// Removes from `folder` the temporary files of the store's own files (see files.hpp) whose
// process has ended: writes that were killed, replaced recordings that a process set aside and
// ended before removing; and the folders of recordings' temporary names, in which imports that
// were killed had their copies checked, with what they hold. A file or folder of any other
// name, and the temporaries of running processes (another instance's write in flight, or this
// process's own) are left alone. Failures are ignored.
void remove_stale_temporaries(const std::filesystem::path& folder);

// Removes from `folder` (the students folder or a sessions folder) the half-built record
// folders, under their temporary names, of processes that have ended, with what they hold.
// Failures are ignored.
void remove_abandoned_folders(const std::filesystem::path& folder);

}  // namespace quillbay::markdown_store
