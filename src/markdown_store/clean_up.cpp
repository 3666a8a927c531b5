// The store's clean-up at start: the temporaries that ended processes left anywhere in it.
#include <system_error>
#include <thread>
#include <vector>

#include "markdown_store/folder_listing.hpp"
#include "markdown_store/record_file.hpp"
#include "markdown_store/store.hpp"

namespace quillbay::markdown_store {

namespace {

// The record folders listed in `parent` (links followed), temporaries passed over.
std::vector<std::filesystem::path> record_folders(const std::filesystem::path& parent) {
  std::vector<std::filesystem::path> folders;
  const listing::Dir dir(::opendir(parent.c_str()));
  if (!dir) return folders;
  while (const dirent* entry = ::readdir(dir.get()))
    if (!listing::is_passed_over(entry->d_name) && listing::is_folder(dir.get(), entry))
      folders.push_back(parent / entry->d_name);
  return folders;
}

}  // namespace

void remove_abandoned_temporaries(const std::filesystem::path& students) {
  remove_abandoned_folders(students);
  for (const std::filesystem::path& student : record_folders(students)) {
    remove_stale_temporaries(student);
    const std::filesystem::path sessions = student / "sessions";
    remove_abandoned_folders(sessions);
    for (const std::filesystem::path& session : record_folders(sessions))
      remove_stale_temporaries(session);
  }
}

void remove_abandoned_temporaries_in_background(std::filesystem::path students) {
  try {
    // Holds nothing of the program's but its own path, so the program may end while it runs.
    std::thread([students = std::move(students)] { remove_abandoned_temporaries(students); }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the next write in each folder clears what it meets.
  }
}

}  // namespace quillbay::markdown_store
