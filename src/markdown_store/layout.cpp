// The lookups of the layout: the students folder and the folders of a student or a session found
// by identifier (identifiers: record_ids.cpp, slugs: slug.cpp, timestamps: clock.cpp).
#include "markdown_store/layout.hpp"

#include <cerrno>

#include "base/os_error.hpp"
#include "config/config_file.hpp"
#include "markdown_store/folder_listing.hpp"
#include "text/utf8.hpp"

namespace quillbay::markdown_store {

using listing::Dir;
using listing::is_dot_entry;
using listing::is_folder;
using listing::name_ends_with;

// The NUL check comes before any path is built. A path holding a NUL would be read cut short by
// the system calls that take its c_str(), and so would name some other folder.
Result<std::filesystem::path> students_dir(const config::ConfigState& state) {
  const std::optional<std::string> data_dir = state.data_dir();
  if (data_dir && data_dir->find('\0') != std::string::npos)
    return std::unexpected(base::os_error_text(EINVAL));
  // Without a dataDir, the default data folder is used.
  std::filesystem::path path =
      data_dir ? std::filesystem::path(*data_dir) : std::filesystem::path(config::default_data_dir());
  return path / "students";
}

std::optional<std::filesystem::path> find_dir_by_id(const std::filesystem::path& parent,
                                                    std::string_view id) {
  // An identifier matches only as the whole text after "__". For example, id "abc123" matches
  // "ana__abc123" but not "ana__xabc123", because the separator is part of the suffix.
  const std::string suffix = std::string(id_separator) + std::string(id);
  Dir dir(::opendir(parent.c_str()));
  if (!dir) return std::nullopt;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (is_dot_entry(entry->d_name)) continue;
    // The name is compared before the kind, so fstatat runs only for candidates. A name that is
    // not UTF-8 is compared by its valid-UTF-8 form.
    if (!name_ends_with(entry->d_name, suffix)) continue;
    if (!is_folder(dir.get(), entry)) continue;
    // The first match in listing order wins; any later folder with the same identifier is never
    // returned.
    return parent / entry->d_name;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_student_dir(const config::ConfigState& state,
                                                      std::string_view student_id) {
  const Result<std::filesystem::path> students = students_dir(state);
  // A data folder that names no folder is reported here simply as not found, and its error text is
  // dropped.
  if (!students) return std::nullopt;
  return find_dir_by_id(*students, student_id);
}

std::optional<std::filesystem::path> find_session_dir(const config::ConfigState& state,
                                                      std::string_view student_id,
                                                      std::string_view session_id) {
  const std::optional<std::filesystem::path> student = find_student_dir(state, student_id);
  if (!student) return std::nullopt;
  // Sessions are looked up only under the student's "sessions" subfolder.
  return find_dir_by_id(*student / "sessions", session_id);
}

Result<std::string> get_session_dir(const config::ConfigState& state, std::string_view student_id,
                                    std::string_view session_id) {
  const std::optional<std::filesystem::path> dir = find_session_dir(state, student_id, session_id);
  if (!dir) return std::unexpected(std::string("Session not found"));
  // The path goes out as text, so a name that is not UTF-8 is converted to valid UTF-8.
  return text::to_valid_utf8(dir->native());
}

}  // namespace quillbay::markdown_store
