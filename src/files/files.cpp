// The descriptor layer: the owned descriptor, the write loops, the whole-file reader, links and
// folder flushes.
#include "files/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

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

int not_regular_error(mode_t mode) {
  if (S_ISREG(mode)) return 0;
  return S_ISDIR(mode) ? EISDIR : EINVAL;
}

Result<void, int> read_whole_file_into(int dir_fd, const char* name, std::string& content,
                                       std::size_t max_size) {
  const Fd file(::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file) return std::unexpected(errno);
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return std::unexpected(errno);
  if (const int kind = not_regular_error(st.st_mode); kind != 0) return std::unexpected(kind);
  const std::size_t size = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  if (size > max_size) return std::unexpected(EFBIG);
  // Room for one byte past the cap at most: that byte tells a file over it.
  const std::size_t room = std::min(max_size, std::numeric_limits<std::size_t>::max() - 1) + 1;
  // One byte more than the size, so that a file grown since fstat shows in the first read.
  content.resize(size + 1);
  std::size_t have = 0;
  for (;;) {
    if (have == content.size()) {
      if (have == room) return std::unexpected(EFBIG);
      content.resize(std::min(content.size() * 2 + 4096, room));
    }
    const ssize_t n = ::read(file.get(), content.data() + have, content.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
    // The file as it stood at fstat is all in: no further read to find its end. (A file that
    // tells no size, as those of /proc do, is read to its end.)
    if (have == size) break;
  }
  content.resize(have);
  return {};
}

Result<std::string, int> read_whole_file(const std::filesystem::path& path, std::size_t max_size) {
  std::string content;
  if (auto read = read_whole_file_into(AT_FDCWD, path.c_str(), content, max_size); !read)
    return std::unexpected(read.error());
  return content;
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

void sync_folder(const std::filesystem::path& folder) {
  const std::filesystem::path name = folder.empty() ? std::filesystem::path(".") : folder;
  if (const Fd dir(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) ::fsync(dir.get());
}

}  // namespace quillbay::files
