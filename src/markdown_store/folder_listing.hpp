// Listing a folder's entries by name, as the lookups, the identifiers and the lists do it:
// private to the store's files.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <string_view>

#include "files/files.hpp"
#include "text/utf8.hpp"

namespace quillbay::markdown_store::listing {

using files::Dir;
using files::is_dot_entry;

// Whether the entry is no record's folder of its own: "." and "..", and a temporary (a record
// folder still being built, or one whose build was killed: see files.hpp).
inline bool is_passed_over(const char* name) {
  return is_dot_entry(name) || files::parse_temporary_name(name).has_value();
}

// Whether the listed entry is a folder; links are followed, an unknown kind is looked up, and
// an entry whose kind cannot be read is not a folder.
inline bool is_folder(DIR* dir, const dirent* entry) {
  if (entry->d_type == DT_DIR) return true;
  if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) return false;
  struct stat st;
  return ::fstatat(::dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

// Whether a listed name, taken as text, ends with `suffix`.
inline bool name_ends_with(std::string_view name, std::string_view suffix) {
  if (text::is_valid_utf8(name)) return name.ends_with(suffix);
  return std::string_view(text::to_valid_utf8(name)).ends_with(suffix);
}

}  // namespace quillbay::markdown_store::listing
