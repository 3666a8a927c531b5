#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/result.hpp"
#include "files/files.hpp"
#include "markdown_store/folder_listing.hpp"
#include "markdown_store/layout.hpp"
#include "markdown_store/record_file.hpp"
#include "markdown_store/store.hpp"
#include "markdown_store/store_internal.hpp"
#include "text/utf8.hpp"

namespace quillbay::markdown_store {

namespace detail {

template <class Record>
Result<std::vector<Record>> read_records_below(const std::filesystem::path& folder,
                                               const char* file_name) {
  files::Dir dir(::opendir(folder.c_str()));
  if (!dir) {
    // Made only when it cannot be opened: a folder that opens exists, and creating one that
    // exists changes nothing. Whatever makes the creation fail also keeps it from opening.
    if (auto made = create_folders(folder); !made) return std::unexpected(made.error());
    dir.reset(::opendir(folder.c_str()));
    if (!dir) return std::unexpected(base::os_error_text(errno));
  }
  const int fd = ::dirfd(dir.get());
  std::vector<Record> records;
  std::string relative, bytes;
  while (const dirent* entry = ::readdir(dir.get())) {
    const char* name = entry->d_name;
    // A record folder still being built (or whose build was killed) is no record yet.
    if (listing::is_passed_over(name)) continue;
    relative.assign(name);
    relative.push_back('/');
    relative += file_name;
    if (!files::read_whole_file_into(fd, relative.c_str(), bytes, max_record_file_size)) continue;
    if (std::optional<Record> record = parse_record<Record>(bytes))
      records.push_back(std::move(*record));
  }
  return records;
}

template Result<std::vector<StudentRecord>> read_records_below(const std::filesystem::path&,
                                                               const char*);
template Result<std::vector<SessionRecord>> read_records_below(const std::filesystem::path&,
                                                               const char*);

}  // namespace detail

namespace {

// The record files, which a deletion removes after everything else in their folder: a deletion
// that fails half-way leaves the student or session listed, for another try.
constexpr std::string_view record_file_names[] = {"profile.md", "session.md"};

// Makes the new record folder `folder` whole or not at all: it is built under a temporary name
// beside it (a folder that the lists pass over), `build` fills it (writing the record last),
// and it is renamed into place, never over an existing entry, and the parent flushed. A
// killed build leaves only the temporary, which the next creation in the parent (or the
// clean-up at start) removes once its process has ended. On a failure the temporary goes.
template <class Build>
Result<void> create_record_folder(const std::filesystem::path& folder, Build&& build) {
  const std::filesystem::path parent = folder.parent_path();
  remove_abandoned_folders(parent);
  const std::filesystem::path building = files::temporary_path(folder);
  if (::mkdir(building.c_str(), 0777) != 0) return std::unexpected(base::os_error_text(errno));
  Result<void> built = build(building);
  if (built) {
    int moved = ::renameat2(AT_FDCWD, building.c_str(), AT_FDCWD, folder.c_str(), RENAME_NOREPLACE);
    // A file system without the flag: the name was drawn unused, and a rename never replaces a
    // folder that holds anything.
    if (moved != 0 && (errno == EINVAL || errno == ENOSYS))
      moved = ::rename(building.c_str(), folder.c_str());
    if (moved != 0) built = std::unexpected(base::os_error_text(errno));
  }
  if (!built) {
    (void)files::remove_tree(building, {});
    return built;
  }
  files::sync_folder(parent);
  return {};
}

Result<void> delete_record_folder(const std::filesystem::path& folder) {
  if (auto removed = files::remove_tree(folder, record_file_names); !removed)
    return std::unexpected(base::os_error_text(removed.error()));
  return {};
}

}  // namespace

using namespace detail;

Result<std::vector<StudentRecord>> list_students(const config::ConfigState& state) {
  const Result<std::filesystem::path> students = students_dir(state);
  if (!students) return std::unexpected(students.error());
  auto records = read_records_below<StudentRecord>(*students, "profile.md");
  if (records) sort_newer_first(*records);
  return records;
}

Result<StudentRecord> create_student(const config::ConfigState& state, std::string_view name) {
  const std::string_view trimmed = text::trim_white_space(name);
  if (trimmed.empty()) return std::unexpected(std::string("Name cannot be empty"));
  const Result<std::filesystem::path> students = students_dir(state);
  if (!students) return std::unexpected(students.error());
  if (auto made = create_folders(*students); !made) return std::unexpected(made.error());
  const std::string id = unused_short_id(*students);
  const std::filesystem::path folder = *students / (slugify(trimmed) + std::string(id_separator) + id);
  StudentRecord record{id, std::string(trimmed), stamps_now().record};
  auto made = create_record_folder(folder, [&](const std::filesystem::path& building) -> Result<void> {
    if (::mkdir((building / "sessions").c_str(), 0777) != 0)
      return std::unexpected(base::os_error_text(errno));
    return write_markdown(building / "profile.md", record, "");
  });
  if (!made) return std::unexpected(made.error());
  return record;
}

Result<void> delete_student(const config::ConfigState& state, std::string_view student_id) {
  const std::optional<std::filesystem::path> folder = find_student_dir(state, student_id);
  if (!folder) return std::unexpected(std::string(student_not_found));
  return delete_record_folder(*folder);
}

Result<std::vector<SessionRecord>> list_sessions(const config::ConfigState& state,
                                                 std::string_view student_id) {
  const std::optional<std::filesystem::path> student = find_student_dir(state, student_id);
  if (!student) return std::unexpected(std::string(student_not_found));
  auto records = read_records_below<SessionRecord>(*student / "sessions", "session.md");
  if (records) sort_newer_first(*records);
  return records;
}

Result<SessionRecord> create_session(const config::ConfigState& state, std::string_view student_id,
                                     std::string_view topic) {
  const std::string_view trimmed = text::trim_white_space(topic);
  if (trimmed.empty()) return std::unexpected(std::string("Topic cannot be empty"));
  const std::optional<std::filesystem::path> student = find_student_dir(state, student_id);
  if (!student) return std::unexpected(std::string(student_not_found));
  const std::filesystem::path sessions = *student / "sessions";
  const std::string id = unused_short_id(sessions);
  const Stamps stamps = stamps_now();
  const std::filesystem::path folder = sessions / (stamps.folder + std::string(id_separator) +
                                                   slugify(trimmed) + std::string(id_separator) + id);
  if (auto made = create_folders(sessions); !made) return std::unexpected(made.error());
  SessionRecord record{
      id,          std::string(student_id), std::string(trimmed), stamps.record, std::nullopt, "created",
      std::nullopt};
  auto made = create_record_folder(folder, [&](const std::filesystem::path& building) {
    return write_markdown(building / "session.md", record, "");
  });
  if (!made) return std::unexpected(made.error());
  return record;
}

Result<void> delete_session(const config::ConfigState& state, std::string_view student_id,
                            std::string_view session_id) {
  const std::optional<std::filesystem::path> folder = find_session_dir(state, student_id, session_id);
  if (!folder) return std::unexpected(std::string(session_not_found));
  return delete_record_folder(*folder);
}

bool is_plain_recording_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name == "session.md" || name == "transcript.md" || name == "analysis.md") return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
    // C1 controls, U+0080 to U+009F, are 0xC2 followed by 0x80 to 0x9F in UTF-8.
    if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(name[i + 1]) <= 0x9F)
      return false;
  }
  return true;
}

namespace detail {

// Removes the previous recording once session.md names another one; only a plain name inside
// the session folder, and a failure is ignored.
void remove_replaced_recording(const std::filesystem::path& folder,
                               const std::optional<std::string>& old_name, std::string_view new_name) {
  if (!old_name || *old_name == new_name || !is_plain_recording_name(*old_name)) return;
  std::error_code ec;
  std::filesystem::remove(folder / *old_name, ec);
}

}  // namespace detail

Result<SessionRecord> update_session_status(const config::ConfigState& state,
                                            std::string_view student_id, std::string_view session_id,
                                            std::string_view status,
                                            const std::optional<std::string>& recording_file,
                                            std::optional<double> duration_seconds) {
  const std::optional<std::filesystem::path> folder = find_session_dir(state, student_id, session_id);
  if (!folder) return std::unexpected(std::string(session_not_found));
  if (recording_file && !is_plain_recording_name(*recording_file))
    return std::unexpected(std::string("Invalid recording file name"));
  std::optional<RecordFile<SessionRecord>> file =
      parse_front_matter<SessionRecord>(*folder / "session.md");
  if (!file) return std::unexpected(std::string(failed_to_read_session));
  SessionRecord record = file->record;
  const std::optional<std::string> old_recording = record.recording_file;
  record.status = std::string(status);
  if (recording_file) record.recording_file = *recording_file;
  if (duration_seconds) record.duration_seconds = *duration_seconds;
  if (auto written = write_markdown(*folder / "session.md", record, file->body); !written)
    return std::unexpected(written.error());
  if (recording_file) remove_replaced_recording(*folder, old_recording, *recording_file);
  return record;
}

}  // namespace quillbay::markdown_store
