// The atomic replace of a file: a temporary beside it, flushed, renamed into place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "files/files.hpp"

namespace quillbay::files {

namespace {

std::filesystem::path folder_of(const std::filesystem::path& target) {
  return target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
}

// Renames `from` over `to`; with `exchange` and a regular file at `to`, swaps the two instead
// (`*swapped` then set). Gives the errno of a failure.
int move_into_place(const std::filesystem::path& from, const std::filesystem::path& to, bool exchange,
                    bool* swapped) {
  *swapped = false;
  struct stat st;
  if (exchange && ::lstat(to.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
      *swapped = true;
      return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) return errno;
  }
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

Result<std::optional<mode_t>, int> replaceable_mode(const std::filesystem::path& target) {
  // "No mode" is built in place: g++ 12 at -O2 warns (falsely) of an uninitialised payload when an
  // empty std::optional is moved into the std::expected.
  const auto no_mode = [] { return Result<std::optional<mode_t>, int>(std::in_place); };
  struct stat st;
  if (::stat(target.c_str(), &st) != 0) {
    if (errno == ENOENT) return no_mode();
    return std::unexpected(errno);
  }
  if (const int kind = not_regular_error(st.st_mode); kind != 0) return std::unexpected(kind);
  if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return std::unexpected(errno);
  return std::optional<mode_t>(st.st_mode & 07777);
}

Result<std::optional<std::filesystem::path>, int> put_in_place(TemporaryFile temporary,
                                                               const std::filesystem::path& target,
                                                               bool keep_previous) {
  int error = ::fsync(temporary.fd.get()) == 0 ? 0 : errno;
  if (const int closed = temporary.fd.close(); error == 0) error = closed;
  // What is there, its links followed, must be a regular file or nothing. (A link itself is
  // then replaced: the rename does not follow it.)
  if (struct stat st; error == 0 && ::stat(target.c_str(), &st) == 0)
    error = not_regular_error(st.st_mode);
  bool swapped = false;
  if (error == 0) error = move_into_place(temporary.path, target, keep_previous, &swapped);
  if (error != 0) {
    ::unlink(temporary.path.c_str());
    return std::unexpected(error);
  }
  // The rename itself reaches the disk with the folder.
  sync_folder(folder_of(target));
  // Built in place, as in replaceable_mode.
  if (!swapped) return Result<std::optional<std::filesystem::path>, int>(std::in_place);
  return std::optional<std::filesystem::path>(std::move(temporary.path));  // now the previous file
}

Result<void, int> replace_file(const std::filesystem::path& path, std::string_view bytes,
                               const ReplaceOptions& options) {
  const std::filesystem::path target = resolve_links(path);
  const std::string own_name = target.filename().string();
  remove_stale_temporaries(folder_of(target), [&](std::string_view final_name, bool is_folder) {
    return !is_folder &&
           (final_name == own_name || std::find(options.neighbours.begin(), options.neighbours.end(),
                                                final_name) != options.neighbours.end());
  });
  const Result<std::optional<mode_t>, int> existing = replaceable_mode(target);
  if (!existing) return std::unexpected(existing.error());
  const std::optional<mode_t> mode = options.mode ? options.mode : *existing;
  Result<TemporaryFile, int> tmp = create_temporary(target, options.mode.value_or(0666));
  if (!tmp) return std::unexpected(tmp.error());
  int error = 0;
  // The bits are set explicitly: the umask may have taken some from the created file.
  if (mode && ::fchmod(tmp->fd.get(), *mode) != 0) error = errno;
  if (error == 0 && !write_all(tmp->fd.get(), bytes)) error = errno;
  if (error != 0) {
    tmp->fd.close();
    ::unlink(tmp->path.c_str());
    return std::unexpected(error);
  }
  if (auto placed = put_in_place(std::move(*tmp), target, false); !placed)
    return std::unexpected(placed.error());
  return {};
}

}  // namespace quillbay::files
