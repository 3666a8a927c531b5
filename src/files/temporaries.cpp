// The one naming of temporaries, the process behind one, and the clean-up of those whose
// process has ended.
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <limits>
#include <vector>

#include "files/files.hpp"

namespace quillbay::files {

namespace {

// The marker parts the final name from the "<pid>-<counter>-<random>" tail; parse_temporary_name
// looks for its last occurrence.
constexpr std::string_view marker = ".tmp-";

bool all_digits(std::string_view s) {
  // At most 10 digits keeps the value built in parse_temporary_name well inside unsigned long
  // long, so it cannot overflow before the pid_t check.
  return !s.empty() && s.size() <= 10 &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool lower_hex(std::string_view s) {
  // An empty string passes; parse_temporary_name checks the size of 8 first.
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

// Example: target "notes.txt" in process 4242 with counter 0 gives ".notes.txt.tmp-4242-0-" and 8
// lower-case hex digits, in the target's own folder. The atomic counter gives threads of one
// process distinct names.
std::filesystem::path temporary_path(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  unsigned char random[4] = {};
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    // Uniqueness comes from the process id and the counter; the random part is a bonus.
  }
  // 64 bytes hold the marker, an int and an unsigned in decimal, two dashes and 8 hex digits with
  // room to spare.
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, ".tmp-%d-%u-%02x%02x%02x%02x", static_cast<int>(::getpid()),
                counter.fetch_add(1), random[0], random[1], random[2], random[3]);
  std::filesystem::path tmp = target;
  tmp.replace_filename("." + target.filename().string() + suffix);
  return tmp;
}

// The reverse of temporary_path. rfind lets a final name that itself holds ".tmp-" still parse,
// and a mark at 0 (no final name) is refused. Example: ".notes.txt.tmp-4242-7-0a1b2c3d" gives
// "notes.txt" and pid 4242. A third dash lands in the random part and fails the 8-hex check.
std::optional<TemporaryNameParts> parse_temporary_name(std::string_view name) {
  if (!name.starts_with('.')) return std::nullopt;
  name.remove_prefix(1);
  const std::size_t mark = name.rfind(marker);
  if (mark == std::string_view::npos || mark == 0) return std::nullopt;
  const std::string_view rest = name.substr(mark + marker.size());
  const std::size_t first = rest.find('-');
  const std::size_t second = first == std::string_view::npos ? first : rest.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view pid = rest.substr(0, first);
  const std::string_view counter = rest.substr(first + 1, second - first - 1);
  const std::string_view random = rest.substr(second + 1);
  if (!all_digits(pid) || !all_digits(counter) || random.size() != 8 || !lower_hex(random))
    return std::nullopt;
  unsigned long long value = 0;
  for (char c : pid) value = value * 10 + static_cast<unsigned>(c - '0');
  // Pid 0 is refused, as is a value above pid_t's maximum, so the cast below cannot wrap.
  if (value == 0 || value > static_cast<unsigned long long>(std::numeric_limits<pid_t>::max()))
    return std::nullopt;
  return TemporaryNameParts{name.substr(0, mark), static_cast<pid_t>(value)};
}

// Signal 0 only tests whether the process exists. Only ESRCH counts as ended, so EPERM (a process
// of another user) counts as alive, as does a reused pid.
bool process_ended(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

// Only regular files and folders are taken, and links are skipped. The filter is asked before the
// process check, and every failure is ignored. Files are unlinked during the scan, while folders
// are removed only after the listing has been read through.
void remove_stale_temporaries(const std::filesystem::path& folder, const TemporaryFilter& which) {
  const Dir dir(::opendir(folder.empty() ? "." : folder.c_str()));
  if (!dir) return;
  const int fd = ::dirfd(dir.get());
  std::vector<std::string> stale_folders;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::optional<TemporaryNameParts> parts = parse_temporary_name(entry->d_name);
    if (!parts) continue;
    struct stat st;
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const bool is_folder = S_ISDIR(st.st_mode);
    if (!is_folder && !S_ISREG(st.st_mode)) continue;
    if (!which(parts->final_name, is_folder) || !process_ended(parts->pid)) continue;
    if (is_folder)
      stale_folders.emplace_back(entry->d_name);
    else
      ::unlinkat(fd, entry->d_name, 0);
  }
  for (const std::string& name : stale_folders) (void)remove_tree(folder / name, {});
}

// A match is "." + final name + "." + exactly 6 letters or digits, hence the size of final name +
// 8. For "notes.txt" (9 bytes) that is a 17-byte name such as ".notes.txt.Ab3xYz". With no process
// to check, age alone decides: a regular file whose modification time is at least `settled` ago is
// removed.
void remove_settled_old_temporaries(const std::filesystem::path& folder,
                                    std::span<const std::string_view> final_names,
                                    std::chrono::seconds settled) {
  const auto is_old_temporary = [&](std::string_view name) {
    for (std::string_view file : final_names) {
      if (name.size() != file.size() + 8 || name[0] != '.' || name.substr(1, file.size()) != file ||
          name[file.size() + 1] != '.')
        continue;
      const std::string_view fill = name.substr(file.size() + 2);
      if (std::all_of(fill.begin(), fill.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
          }))
        return true;
    }
    return false;
  };
  const Dir dir(::opendir(folder.empty() ? "." : folder.c_str()));
  if (!dir) return;
  const int fd = ::dirfd(dir.get());
  // `now` is read once; a modification time in the future gives a negative age, and the file is
  // kept.
  const time_t now = ::time(nullptr);
  while (const dirent* entry = ::readdir(dir.get())) {
    if (!is_old_temporary(entry->d_name)) continue;
    struct stat st;
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        now - st.st_mtime >= settled.count())
      ::unlinkat(fd, entry->d_name, 0);
  }
}

Result<TemporaryFile, int> create_temporary(const std::filesystem::path& target,
                                            const TemporaryName& name, mode_t mode) {
  // O_EXCL never reuses an existing name. On EEXIST a fresh name is asked of `name`, for at most
  // 17 opens in all, while any other error returns at once. The umask still applies to `mode`.
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path path = name(target);
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd) return TemporaryFile{std::move(fd), std::move(path)};
    if (errno != EEXIST || attempt >= 16) return std::unexpected(errno);
  }
}

Result<TemporaryFile, int> create_temporary(const std::filesystem::path& target, mode_t mode) {
  return create_temporary(target, temporary_path, mode);
}

}  // namespace quillbay::files
