// Helpers shared by the store's operation files.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/os_error.hpp"
#include "base/result.hpp"

namespace quillbay::markdown_store::detail {

inline constexpr const char* student_not_found = "Student not found";
inline constexpr const char* session_not_found = "Session not found";
inline constexpr const char* failed_to_read_session = "Failed to read session";

// newer_first: descending by the bytes of created_at, equal ones in listing order.
// Sorts small (key, position) pairs held side by side rather than the records, then moves each
// record once; a list that is already in order is left as it is.
template <class Record>
void sort_newer_first(std::vector<Record>& records) {
  struct Key {
    std::string_view created_at;
    std::uint32_t position;
  };
  std::vector<Key> keys;
  keys.reserve(records.size());
  for (std::uint32_t i = 0; i < records.size(); ++i) keys.push_back({records[i].created_at, i});
  // string_view compares as unsigned bytes, a prefix before the longer text.
  std::stable_sort(keys.begin(), keys.end(),
                   [](const Key& a, const Key& b) { return b.created_at < a.created_at; });
  bool in_order = true;
  for (std::uint32_t i = 0; i < keys.size() && in_order; ++i) in_order = keys[i].position == i;
  if (in_order) return;
  std::vector<Record> sorted;
  sorted.reserve(records.size());
  for (const Key& key : keys) sorted.push_back(std::move(records[key.position]));
  records = std::move(sorted);
}

inline Result<void> create_folders(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return std::unexpected(base::os_error_text(ec));
  return {};
}

// Every record of type Record read from "<entry>/<file_name>" for each entry of `folder`, in
// listing order; entries whose file does not read are left out. `folder` is created (with its
// parents) when missing. Fails only when it cannot be created or listed: the creation's error
// first.
template <class Record>
Result<std::vector<Record>> read_records_below(const std::filesystem::path& folder,
                                               const char* file_name);

}  // namespace quillbay::markdown_store::detail

namespace quillbay::markdown_store::detail {

void remove_replaced_recording(const std::filesystem::path& folder,
                               const std::optional<std::string>& old_name, std::string_view new_name);

}  // namespace quillbay::markdown_store::detail
