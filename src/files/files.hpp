// The file layer the program's parts share: an owned descriptor and folder listing, writes that
// write everything, the whole-file reader, temporary files with the one naming and its clean-up
// rule, the atomic replace of a file and the removal of a folder tree. Failures are given as the
// errno of the call that failed; each caller turns it into its own text (base::os_error_text).
//
// Temporaries. Every file or folder that is built beside its final place and renamed into it
// is first named ".<final name>.tmp-<pid>-<counter>-<8 hex digits>": hidden, never a name the
// program reads as a record, and saying which process made it. A temporary whose process has
// ended was left by a write that was killed (or by a process that ended before it could remove
// a file it had set aside); remove_stale_temporaries removes those, and nothing else: the
// temporaries of running processes (this one, another instance of the program, the stand-in)
// are never touched. The next write in a folder runs it there, and so do the starts of the
// parts that own a folder.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quillbay::files {

// A file descriptor owned by one scope: closed when the holder goes. Moves, never copies.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() noexcept;
  // Closes it now: 0, or the errno of close (the descriptor is gone either way).
  int close() noexcept;

 private:
  int fd_ = -1;
};

// A folder listing (opendir) owned by one scope: closed when the holder goes.
struct DirCloser {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// Whether a listed name is "." or "..".
inline bool is_dot_entry(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Writes all of `bytes` to `fd`, again after an interruption. False on a failure, errno then
// telling why (EIO when the system wrote nothing without giving a reason).
bool write_all(int fd, std::string_view bytes);
// The same at `offset` (pwrite), leaving the descriptor's position alone.
bool write_all_at(int fd, std::string_view bytes, off_t offset);

// The file layer reads and replaces only regular files. The errno it gives for a file of the
// kind `mode` (an st_mode): 0 for a regular file, EISDIR for a folder, EINVAL for any other kind
// (a FIFO, a socket, a device).
int not_regular_error(mode_t mode);

// Reads the whole of the file `name` (relative to the folder open as `dir_fd`, or AT_FDCWD)
// into `content`, whose storage is reused (for reading many files in a row). Only a regular
// file is read, opened without blocking: a FIFO or a device (a link to /dev/zero, say) must not
// hold the program. At most `max_size` bytes: a file whose size is larger is not read at all,
// and one that holds more than its size told (it grew, or tells no size, as those of /proc do)
// is read to its end but never more than one byte past `max_size`; so no storage follows a
// file's claimed size past the cap. Gives the errno of a failure: the open's, EISDIR for a
// folder, EINVAL for any other kind of file, EFBIG for a file over `max_size`, or the read's;
// `content` then holds nothing meaningful.
Result<void, int> read_whole_file_into(int dir_fd, const char* name, std::string& content,
                                       std::size_t max_size);
// The same into a new text.
Result<std::string, int> read_whole_file(const std::filesystem::path& path, std::size_t max_size);

// Follows a chain of symbolic links to the file it names (which need not exist yet). A chain
// longer than the system follows is given back as it is; opening it then fails with ELOOP.
std::filesystem::path resolve_links(std::filesystem::path path);

// Flushes a folder's entries (a file created, renamed or removed in it) to disk. A failure is
// ignored: what it would protect has already happened.
void sync_folder(const std::filesystem::path& folder);

// ---- Temporaries ------------------------------------------------------------------------------

// A new temporary name for `target`, in the same folder (see the top of this file); unique to
// this process and call.
std::filesystem::path temporary_path(const std::filesystem::path& target);

// A temporary name's parts: the final name it stands for and the process that made it. Nothing
// for a name of any other form.
struct TemporaryNameParts {
  std::string_view final_name;
  pid_t pid = 0;
};
std::optional<TemporaryNameParts> parse_temporary_name(std::string_view name);

// Whether no process of that id exists any more (the system says there is none). A process of
// another user exists. An id that a new process has taken since counts as running: its
// temporaries then stay until that process too has ended, never the other way round. Ids are
// those of this process's pid namespace, which the program, its sidecar and another instance
// started by the same user share.
bool process_ended(pid_t pid);

// Which temporaries of a folder a clean-up may remove: given the final name one stands for and
// whether it is a folder.
using TemporaryFilter = std::function<bool(std::string_view final_name, bool is_folder)>;

// Removes from `folder` the temporaries that `which` accepts and whose process has ended: a
// regular file (never a link), or a folder with everything in it. Failures are ignored.
void remove_stale_temporaries(const std::filesystem::path& folder, const TemporaryFilter& which);

// Earlier versions named the temporaries of the configuration and of the stand-in's accounts
// ".<final name>.XXXXXX" (six letters or digits, as mkstemp fills them in), which says nothing
// of their process. Removes the regular files of that naming for `final_names` that have not
// changed for `settled`: a write takes far less, so a younger one may be an older copy's write
// in flight. Failures are ignored.
void remove_settled_old_temporaries(const std::filesystem::path& folder,
                                    std::span<const std::string_view> final_names,
                                    std::chrono::seconds settled);

// The name of a temporary file for `target`; asked again when a file of that name exists.
using TemporaryName = std::function<std::filesystem::path(const std::filesystem::path& target)>;

struct TemporaryFile {
  Fd fd;  // open for writing
  std::filesystem::path path;
};

// Creates a new file (never opens an existing one) under a temporary name for `target`, with
// `mode` less the umask, trying up to 16 further names while the name is taken. `name` gives
// the names (the one naming unless a test asks for others).
Result<TemporaryFile, int> create_temporary(const std::filesystem::path& target,
                                            const TemporaryName& name, mode_t mode);
Result<TemporaryFile, int> create_temporary(const std::filesystem::path& target, mode_t mode);

// ---- Replacing a file -------------------------------------------------------------------------

struct ReplaceOptions {
  // The new file's permission bits; nothing: an existing regular file's bits, else 0666 less
  // the umask.
  std::optional<mode_t> mode;
  // The other files that are replaced in the same folder: their stale temporaries go too.
  std::span<const std::string_view> neighbours;
};

// Whether replace_file may replace `target` (links already followed): the permission bits of
// the existing regular file there, nothing for a missing file, or the errno of the refusal: a
// file that is not regular is never replaced (not_regular_error: EISDIR for a folder, EINVAL
// for a FIFO, a socket or a device), and a file this process may not write is refused (the
// effective ids decide, as for open).
Result<std::optional<mode_t>, int> replaceable_mode(const std::filesystem::path& target);

// Replaces the file at `path` with `bytes`: a temporary file in the same folder is written,
// flushed to disk (fsync), renamed over the file and the folder is flushed, so a crash or a full
// disk never leaves a truncated file. First the folder's stale temporaries of this file and of
// its neighbours are removed. A symbolic link is followed and the file it names is replaced, or
// created when it is missing (the link stays). What is there and is not a regular file (a FIFO,
// a socket, a folder, a device) is left as it is and refused as replaceable_mode says, and so is
// an existing file that could not be opened for writing (EACCES for a read-only file).
// On a failure the temporary file is removed. A failure to flush the folder once the file is
// in place is not one.
Result<void, int> replace_file(const std::filesystem::path& path, std::string_view bytes,
                               const ReplaceOptions& options);

// Puts a finished temporary file in place of `target`: flushes it to disk, closes it, renames
// it over `target` and flushes the folder, so that after a crash `target` names either the
// previous file or the whole new one. With `keep_previous` and a regular file at `target`, the
// two are swapped instead (one atomic exchange) and the previous file is given back under the
// temporary's name, for the caller to remove or put back. An entry at `target` that is not a
// regular file once its links are followed is never replaced (not_regular_error gives the
// refusal); a link to a regular file, or to none, is itself replaced. The temporary is removed
// on a failure.
Result<std::optional<std::filesystem::path>, int> put_in_place(TemporaryFile temporary,
                                                               const std::filesystem::path& target,
                                                               bool keep_previous);

// ---- Removing a folder tree -------------------------------------------------------------------

// Removes `path` with everything beneath it; a link is removed, never followed. In every
// folder the entries named in `last` go after everything else there, so that a removal that
// fails half-way leaves them (a record that keeps the folder listed, for another try). Before
// anything is removed, the folder that holds `path` must let this process remove entries (the
// effective ids decide): otherwise nothing is touched. Gives the errno of the first failure;
// what was removed before it stays removed.
Result<void, int> remove_tree(const std::filesystem::path& path, std::span<const std::string_view> last);

}  // namespace quillbay::files
