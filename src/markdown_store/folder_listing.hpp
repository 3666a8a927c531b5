// Listing a folder's entries by name, as the lookups and the identifiers do it: private to the
// store's layout files.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <string_view>

#include "text/utf8.hpp"

namespace quillbay::markdown_store::listing {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

inline bool is_dot_entry(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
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
