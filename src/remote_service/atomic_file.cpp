/*
 * Replaces a file by writing a hidden temporary in the same folder and renaming it over the
 * target, so the swap happens within one file system in one step, and reads a whole file while
 * telling a missing file apart from other failures. Both use plain POSIX calls, retry reads and
 * writes interrupted by a signal, and build error texts from errno.
 */
#include "remote_service/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace quillbay::remote_service {
namespace {

std::string os_error(std::string_view what, const std::filesystem::path& path) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

// write may take fewer bytes than given, so the loop continues from where it stopped; errno is
// left set for os_error on failure.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  // Example: "data/accounts.json" gives "data/.accounts.json.XXXXXX", whose X's mkostemp replaces
  // to make a new unique name.
  std::string temp = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error("cannot create a file in", folder));

  // The message is built first because close and unlink may change errno; fd is set to -1 before a
  // failed close reaches here, so the descriptor is never closed twice.
  auto fail = [&](std::string_view what) {
    std::string message = os_error(what, temp);
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(message);
  };
  if (::fchmod(fd, 0600) != 0) return fail("cannot set the mode of");
  if (!write_all(fd, content)) return fail("cannot write");
  if (::fsync(fd) != 0) return fail("cannot flush");
  if (::close(fd) != 0) {
    fd = -1;
    return fail("cannot close");
  }
  fd = -1;
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    std::string message = "cannot rename " + temp + " to " + path.string() + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
    return std::unexpected(message);
  }

  // The rename itself lives in the folder; without this a crash may bring the old file back.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that cannot be opened or flushed does not fail the write: the new content is already
  // in place.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

// On a missing file the content is empty and `missing` is true, so callers must test the flag
// rather than the text. The file is read in 64 KiB steps until read returns 0.
Result<std::string> read_whole_file(const std::filesystem::path& path, bool& missing) {
  missing = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      missing = true;
      return std::string();
    }
    return std::unexpected(os_error("cannot open", path));
  }
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string message = os_error("cannot read", path);
      ::close(fd);
      return std::unexpected(message);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

}  // namespace quillbay::remote_service
