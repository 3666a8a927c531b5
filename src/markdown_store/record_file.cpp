/*
 * Reads and writes the store's Markdown record files: a record's YAML (record_forms.hpp) between
 * two "---" lines, then the body. Writing builds the bytes with record_file_content and hands them
 * to replace_file_atomically, which calls files::replace_file and turns its failure code into text
 * through write_error_text. Reading splits the bytes at the first closing marker after checking
 * UTF-8, then parses the front matter with record_from_yaml; any failure on the way gives nothing.
 * The templates are instantiated at the end of the file for the four record types only, so other
 * types do not link.
 */
#include "markdown_store/record_file.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include "base/os_error.hpp"
#include "files/files.hpp"
#include "markdown_store/record_forms.hpp"
#include "text/utf8.hpp"

namespace quillbay::markdown_store {

namespace {

constexpr std::string_view marker = "---\n";
// The closing marker begins with the line end of the YAML's last line. split_record_file keeps
// that "\n" in the front matter.
constexpr std::string_view closing = "\n---\n";

// The files the store writes in a student or session folder.
constexpr std::string_view own_file_names[] = {"profile.md",    "session.md",    "transcript.md",
                                               "analysis.md",   "recording.wav", "recording.mp3",
                                               "recording.webm"};

}  // namespace

bool is_recording_name(std::string_view name) {
  return name == "recording.wav" || name == "recording.mp3" || name == "recording.webm";
}

bool is_store_file_name(std::string_view name) {
  return std::find(std::begin(own_file_names), std::end(own_file_names), name) !=
         std::end(own_file_names);
}

void remove_stale_temporaries(const std::filesystem::path& folder) {
  // The filter gets a temporary's final name and whether it is a folder. Temporary folders are
  // removed only under a recording's name, and temporary files only under one of the store's own
  // file names.
  files::remove_stale_temporaries(folder, [](std::string_view final_name, bool is_folder) {
    return is_folder ? is_recording_name(final_name) : is_store_file_name(final_name);
  });
}

void remove_abandoned_folders(const std::filesystem::path& folder) {
  // Any temporary folder here is removed, whatever its final name; temporary files are left.
  files::remove_stale_temporaries(folder, [](std::string_view, bool is_folder) { return is_folder; });
}

std::string write_error_text(const std::filesystem::path& path, int error) {
  // Only the refusals about a file that is not a regular file (EISDIR, EINVAL) are prefixed with
  // the path.
  if (error == EISDIR || error == EINVAL) return path.string() + ": " + base::os_error_text(error);
  return base::os_error_text(error);
}

Result<void> check_replaceable(const std::filesystem::path& path) {
  // Links are resolved first, so the check applies to the file that a link names.
  const auto mode = files::replaceable_mode(files::resolve_links(path));
  if (!mode) return std::unexpected(write_error_text(path, mode.error()));
  return {};
}

Result<void> replace_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  if (auto replaced = files::replace_file(path, bytes, {.neighbours = own_file_names}); !replaced)
    return std::unexpected(write_error_text(path, replaced.error()));
  return {};
}

template <class Record>
Result<std::string> record_file_content(const Record& record, std::string_view body) {
  Result<std::string> yaml = record_to_yaml(record);
  if (!yaml) return std::unexpected("Cannot write the record: " + yaml.error());
  std::string content;
  // The reserve is the exact final size, since the YAML already ends in a line feed. For example,
  // YAML "a: 1\n" with body "hi" gives "---\na: 1\n---\nhi\n", 16 bytes.
  content.reserve(marker.size() * 2 + yaml->size() + body.size() + 1);
  content += marker;
  content += *yaml;
  content += marker;
  content += body;
  content.push_back('\n');
  return content;
}

template <class Record>
Result<void> write_markdown(const std::filesystem::path& path, const Record& record,
                            std::string_view body) {
  const Result<std::string> content = record_file_content(record, body);
  if (!content) return std::unexpected(content.error());
  return replace_file_atomically(path, *content);
}

namespace {

struct Parts {
  std::string_view front;  // the YAML, with its last line end
  std::string_view body;   // less the one final line end
};

std::optional<Parts> split_record_file(std::string_view bytes) {
  // UTF-8 is checked over the whole file, body included.
  if (!bytes.starts_with(marker) || !text::is_valid_utf8(bytes)) return std::nullopt;
  const std::string_view rest = bytes.substr(marker.size());
  const std::size_t match = rest.find(closing);
  if (match == std::string_view::npos) return std::nullopt;
  // Example: for "---\na: 1\n---\nhi\n", rest is "a: 1\n---\nhi\n" and match is 4, so front is "a:
  // 1\n" and body starts as "hi\n". A file with nothing between the markers ("---\n---\n") has no
  // closing match and gives nothing.
  Parts parts{rest.substr(0, match + 1), rest.substr(match + closing.size())};
  // Only one final line end is dropped: the one that record_file_content adds. A body that had
  // line ends of its own keeps them.
  if (parts.body.ends_with('\n')) parts.body.remove_suffix(1);
  return parts;
}

}  // namespace

template <class Record>
std::optional<RecordFile<Record>> parse_record_file(std::string_view bytes) {
  const std::optional<Parts> parts = split_record_file(bytes);
  if (!parts) return std::nullopt;
  // The body is copied only once the record has parsed.
  std::optional<Record> record = record_from_yaml<Record>(parts->front);
  if (!record) return std::nullopt;
  return RecordFile<Record>{std::move(*record), std::string(parts->body)};
}

template <class Record>
std::optional<Record> parse_record(std::string_view bytes) {
  const std::optional<Parts> parts = split_record_file(bytes);
  if (!parts) return std::nullopt;
  return record_from_yaml<Record>(parts->front);
}

template <class Record>
std::optional<RecordFile<Record>> parse_front_matter_at(int dir_fd, const char* name) {
  std::string bytes;
  // A file larger than max_record_file_size is read no further and fails like a missing one.
  if (!files::read_whole_file_into(dir_fd, name, bytes, max_record_file_size)) return std::nullopt;
  return parse_record_file<Record>(bytes);
}

template <class Record>
std::optional<RecordFile<Record>> parse_front_matter(const std::filesystem::path& path) {
  // AT_FDCWD resolves a relative path against the working directory, through the same code path
  // the lists use.
  return parse_front_matter_at<Record>(AT_FDCWD, path.c_str());
}

// NOLINTBEGIN(bugprone-macro-parentheses): Record is a type in template argument lists
#define QUILLBAY_RECORD_FILE(Record)                                                                   \
  template Result<std::string> record_file_content(const Record&, std::string_view);                   \
  template Result<void> write_markdown(const std::filesystem::path&, const Record&, std::string_view); \
  template std::optional<RecordFile<Record>> parse_record_file<Record>(std::string_view);              \
  template std::optional<Record> parse_record<Record>(std::string_view);                               \
  template std::optional<RecordFile<Record>> parse_front_matter_at<Record>(int, const char*);          \
  template std::optional<RecordFile<Record>> parse_front_matter<Record>(const std::filesystem::path&);
// NOLINTEND(bugprone-macro-parentheses)

QUILLBAY_RECORD_FILE(StudentRecord)
QUILLBAY_RECORD_FILE(SessionRecord)
QUILLBAY_RECORD_FILE(TranscriptRecord)
QUILLBAY_RECORD_FILE(AnalysisRecord)

#undef QUILLBAY_RECORD_FILE

}  // namespace quillbay::markdown_store
