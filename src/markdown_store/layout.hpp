// Where the store keeps its records: the students folder under the data folder, identifiers,
// slugs, timestamps and the lookups of a student's or a session's folder by identifier
// (implemented in layout.cpp, record_ids.cpp, slug.cpp and clock.cpp).
//
// Folder names: a student folder is "<slug of the name>__<id>", a session folder is
// "<YYYY-MM-DDTHH-MM>__<slug of the topic>__<id>". Slugs never hold "_", so an identifier is
// the text after the last "__". Lookups only ever compare listed folder names; no path is
// built from an identifier that the page sent.
#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "config/app_config.hpp"

namespace quillbay::markdown_store {

// The data folder (dataDir, or the default data folder when absent), joined with "students".
// Holds the configuration lock only while it copies dataDir. A dataDir holding a NUL names no
// folder (the system would read it cut short at the NUL): the file-system error text of EINVAL,
// "Invalid argument (os error 22)".
Result<std::filesystem::path> students_dir(const config::ConfigState& state);

// The first entry of `parent`, in listing order, that is a folder (links followed) and whose
// name ends with "__" followed by `id`, byte for byte. Nothing when none matches or the folder
// cannot be listed.
std::optional<std::filesystem::path> find_dir_by_id(const std::filesystem::path& parent,
                                                    std::string_view id);

// Nothing also when the data folder names no folder (see students_dir).
std::optional<std::filesystem::path> find_student_dir(const config::ConfigState& state,
                                                      std::string_view student_id);
std::optional<std::filesystem::path> find_session_dir(const config::ConfigState& state,
                                                      std::string_view student_id,
                                                      std::string_view session_id);

// The get_session_dir command: the session folder's path as text, or "Session not found".
Result<std::string> get_session_dir(const config::ConfigState& state, std::string_view student_id,
                                    std::string_view session_id);

// A new record identifier: six lower-case hexadecimal digits, the first three bytes of a
// random version-4 UUID. A failure of the system's random source ends the program.
std::string short_id();

// A new identifier that no entry of `parent` already ends with ("__" + id), a folder still
// being built under its temporary name counting by the name it will take; drawn again on a
// clash. A folder that cannot be listed has no clashes.
std::string unused_short_id(const std::filesystem::path& parent);

// Replaces the random source of short_id() (tests force clashes with it); an empty function
// restores the system's source.
using RandomSource = std::function<void(std::span<unsigned char>)>;
void set_random_source(RandomSource source);

// The text lower-cased with the full Unicode mapping (multi-character mappings included).
std::string unicode_lower(std::string_view text);

// The slug of a name or topic: a-z, 0-9 and single "-" between them; "untitled" when empty.
std::string slugify(std::string_view text);

// The two forms of one reading of the UTC clock.
struct Stamps {
  std::string record;  // RFC 3339, +00:00, fraction of 0, 3, 6 or 9 digits
  std::string folder;  // %Y-%m-%dT%H-%M
};
Stamps stamps_at(const std::timespec& time);
Stamps stamps_now();

// What stands before the identifier at the end of a folder name.
inline constexpr std::string_view id_separator = "__";

}  // namespace quillbay::markdown_store
