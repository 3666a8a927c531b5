// The removal of a folder tree with chosen entries last in every folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "files/files.hpp"

namespace quillbay::files {

namespace {

int remove_entry(int parent_fd, const char* name, std::span<const std::string_view> last);

// Removes everything in the folder open as `dir_fd`, the entries named in `last` after the
// others. Gives 0 or the errno of the first failure.
int remove_contents(int dir_fd, std::span<const std::string_view> last) {
  std::vector<std::string> first, after;
  {
    // The listing takes a descriptor of its own: closedir closes it.
    const int listing_fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing_fd < 0) return errno;
    const Dir dir(::fdopendir(listing_fd));
    if (!dir) {
      const int error = errno;
      ::close(listing_fd);
      return error;
    }
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir.get());
      if (entry == nullptr) {
        if (errno != 0) return errno;
        break;
      }
      if (is_dot_entry(entry->d_name)) continue;
      const bool goes_last = std::find(last.begin(), last.end(), entry->d_name) != last.end();
      (goes_last ? after : first).emplace_back(entry->d_name);
    }
  }
  for (const std::vector<std::string>* names : {&first, &after})
    for (const std::string& name : *names)
      if (const int error = remove_entry(dir_fd, name.c_str(), last); error != 0) return error;
  return 0;
}

// Removes the entry `name` of the folder open as `parent_fd`: a folder with its contents, any
// other kind (a link too) by unlinking it. One that is gone already counts as removed.
int remove_entry(int parent_fd, const char* name, std::span<const std::string_view> last) {
  struct stat st;
  if (::fstatat(parent_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
  if (S_ISDIR(st.st_mode)) {
    const Fd dir(::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) return errno;
    if (const int error = remove_contents(dir.get(), last); error != 0) return error;
    return ::unlinkat(parent_fd, name, AT_REMOVEDIR) == 0 || errno == ENOENT ? 0 : errno;
  }
  return ::unlinkat(parent_fd, name, 0) == 0 || errno == ENOENT ? 0 : errno;
}

}  // namespace

Result<void, int> remove_tree(const std::filesystem::path& path,
                              std::span<const std::string_view> last) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return std::unexpected(EINVAL);
  const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : ".";
  // The last step takes the entry out of its folder: a refusal there must come before anything
  // is removed, or the records would go first after all.
  if (::faccessat(AT_FDCWD, parent.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return std::unexpected(errno);
  const Fd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent_fd) return std::unexpected(errno);
  if (const int error = remove_entry(parent_fd.get(), name.c_str(), last); error != 0)
    return std::unexpected(error);
  return {};
}

}  // namespace quillbay::files
