#include "files/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quillbay::files {

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.release();
  }
  return *this;
}

Fd::~Fd() { close(); }

int Fd::release() noexcept {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

int Fd::close() noexcept {
  if (fd_ < 0) return 0;
  return ::close(release()) == 0 ? 0 : errno;
}

namespace {

// Calls `write_some(data, size, done)` until all is written; false with errno on a failure.
template <class WriteSome>
bool write_everything(std::string_view bytes, WriteSome&& write_some) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write_some(bytes.data() + done, bytes.size() - done, done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool write_all(int fd, std::string_view bytes) {
  return write_everything(
      bytes, [fd](const char* data, std::size_t size, std::size_t) { return ::write(fd, data, size); });
}

bool write_all_at(int fd, std::string_view bytes, off_t offset) {
  return write_everything(bytes, [fd, offset](const char* data, std::size_t size, std::size_t done) {
    return ::pwrite(fd, data, size, offset + static_cast<off_t>(done));
  });
}

std::filesystem::path resolve_links(std::filesystem::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) return path;
    const std::filesystem::path target = std::filesystem::read_symlink(path, ec);
    if (ec) return path;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return path;
}

Result<TemporaryFile, int> create_temporary(const std::filesystem::path& target,
                                            const TemporaryName& name, mode_t mode) {
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path path = name(target);
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd) return TemporaryFile{std::move(fd), std::move(path)};
    if (errno != EEXIST || attempt >= 16) return std::unexpected(errno);
  }
}

Result<std::optional<mode_t>, int> replaceable_mode(const std::filesystem::path& target) {
  // "No mode" is built in place: g++ 12 at -O2 warns (falsely) of an uninitialised payload when an
  // empty std::optional is moved into the std::expected.
  const auto no_mode = [] { return Result<std::optional<mode_t>, int>(std::in_place); };
  struct stat st;
  if (::stat(target.c_str(), &st) != 0) {
    if (errno == ENOENT) return no_mode();
    return std::unexpected(errno);
  }
  if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return std::unexpected(errno);
  if (!S_ISREG(st.st_mode)) return no_mode();
  return std::optional<mode_t>(st.st_mode & 07777);
}

Result<void, int> replace_file(const std::filesystem::path& path, std::string_view bytes,
                               const ReplaceOptions& options) {
  const std::filesystem::path target = resolve_links(path);
  const Result<std::optional<mode_t>, int> existing = replaceable_mode(target);
  if (!existing) return std::unexpected(existing.error());
  const std::optional<mode_t> mode = options.mode ? options.mode : *existing;
  Result<TemporaryFile, int> tmp =
      create_temporary(target, options.temporary_name, options.mode.value_or(0666));
  if (!tmp) return std::unexpected(tmp.error());
  int error = 0;
  // The bits are set explicitly: the umask may have taken some from the created file.
  if (mode && ::fchmod(tmp->fd.get(), *mode) != 0) error = errno;
  if (error == 0 && (!write_all(tmp->fd.get(), bytes) || ::fsync(tmp->fd.get()) != 0)) error = errno;
  if (const int closed = tmp->fd.close(); error == 0) error = closed;
  if (error == 0 && ::rename(tmp->path.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(tmp->path.c_str());
    return std::unexpected(error);
  }
  // The rename itself reaches the disk with the folder.
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  if (Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) ::fsync(dir.get());
  return {};
}

}  // namespace quillbay::files
