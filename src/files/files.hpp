// The file layer the program's parts share: an owned descriptor, writes that write everything,
// a temporary file beside a target and the atomic replace of a file. Failures are given as the
// errno of the call that failed; each caller turns it into its own text.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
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

// Writes all of `bytes` to `fd`, again after an interruption. False on a failure, errno then
// telling why (EIO when the system wrote nothing without giving a reason).
bool write_all(int fd, std::string_view bytes);
// The same at `offset` (pwrite), leaving the descriptor's position alone.
bool write_all_at(int fd, std::string_view bytes, off_t offset);

// Follows a chain of symbolic links to the file it names (which need not exist yet). A chain
// longer than the system follows is given back as it is; opening it then fails with ELOOP.
std::filesystem::path resolve_links(std::filesystem::path path);

// The name of a temporary file for `target`, in the same folder. Asked again when a file of
// that name exists already.
using TemporaryName = std::function<std::filesystem::path(const std::filesystem::path& target)>;

struct TemporaryFile {
  Fd fd;  // open for writing
  std::filesystem::path path;
};

// Creates a new file (never opens an existing one) under a name `name` gives for `target`, with
// `mode` less the umask, trying up to 16 further names while the name is taken.
Result<TemporaryFile, int> create_temporary(const std::filesystem::path& target,
                                            const TemporaryName& name, mode_t mode);

struct ReplaceOptions {
  TemporaryName temporary_name;
  // The new file's permission bits; nothing: an existing regular file's bits, else 0666 less
  // the umask.
  std::optional<mode_t> mode;
};

// Whether replace_file may replace `target` (links already followed): the permission bits of
// the existing regular file there, nothing for a missing file (or one that is not regular), or
// the errno of the refusal when it exists but this process may not write it (the effective ids
// decide, as for open).
Result<std::optional<mode_t>, int> replaceable_mode(const std::filesystem::path& target);

// Replaces the file at `path` with `bytes`: a temporary file in the same folder is written,
// flushed to disk (fsync), renamed over the file and the folder is flushed, so a crash or a full
// disk never leaves a truncated file. A symbolic link is followed and the file it names is
// replaced (the link stays). An existing file that could not be opened for writing (the
// effective ids decide, as for open) is left as it is and gives that refusal (EACCES for a
// read-only file). On a failure the temporary file is removed. A failure to flush the folder
// once the file is in place is not one.
Result<void, int> replace_file(const std::filesystem::path& path, std::string_view bytes,
                               const ReplaceOptions& options);

}  // namespace quillbay::files
