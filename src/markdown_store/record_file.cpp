#include "markdown_store/record_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <limits>

#include "files/files.hpp"
#include "markdown_store/os_error.hpp"
#include "markdown_store/record_forms.hpp"
#include "text/utf8.hpp"

namespace quillbay::markdown_store {

namespace {

constexpr std::string_view marker = "---\n";
constexpr std::string_view closing = "\n---\n";

// The files the store writes through temporary_beside.
constexpr std::string_view own_file_names[] = {"profile.md",    "session.md",    "transcript.md",
                                               "analysis.md",   "recording.wav", "recording.mp3",
                                               "recording.webm"};

bool all_digits(std::string_view s) {
  return !s.empty() && s.size() <= 10 &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The process id in a name that temporary_beside gives for one of the store's own files,
// ".<file>.tmp-<pid>-<counter>-<8 hex digits>"; nothing for any other name.
std::optional<pid_t> temporary_owner(std::string_view name) {
  if (!name.starts_with('.')) return std::nullopt;
  name.remove_prefix(1);
  const std::size_t mark = name.find(".tmp-");
  if (mark == std::string_view::npos) return std::nullopt;
  const std::string_view file = name.substr(0, mark);
  if (std::find(std::begin(own_file_names), std::end(own_file_names), file) == std::end(own_file_names))
    return std::nullopt;
  std::string_view rest = name.substr(mark + 5);
  const std::size_t first = rest.find('-');
  const std::size_t second = first == std::string_view::npos ? first : rest.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view pid = rest.substr(0, first);
  const std::string_view counter = rest.substr(first + 1, second - first - 1);
  const std::string_view random = rest.substr(second + 1);
  if (!all_digits(pid) || !all_digits(counter) || random.size() != 8 ||
      !std::all_of(random.begin(), random.end(),
                   [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
    return std::nullopt;
  const unsigned long long value = std::stoull(std::string(pid));
  if (value == 0 || value > static_cast<unsigned long long>(std::numeric_limits<pid_t>::max()))
    return std::nullopt;
  return static_cast<pid_t>(value);
}

// Whether a process of that id runs (possibly as another user).
bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

void remove_stale_temporaries(const std::filesystem::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const pid_t self = ::getpid();
  const int fd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::optional<pid_t> owner = temporary_owner(entry->d_name);
    if (!owner || *owner == self || process_exists(*owner)) continue;
    struct stat st;
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    ::unlinkat(fd, entry->d_name, 0);
  }
  ::closedir(dir);
}

std::filesystem::path temporary_beside(const std::filesystem::path& path) {
  static std::atomic<unsigned> counter{0};
  unsigned char random[4] = {};
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    // Uniqueness comes from the process id and the counter; the random part is a bonus.
  }
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, ".tmp-%d-%u-%02x%02x%02x%02x", static_cast<int>(::getpid()),
                counter.fetch_add(1), random[0], random[1], random[2], random[3]);
  std::filesystem::path tmp = path;
  tmp.replace_filename("." + path.filename().string() + suffix);
  return tmp;
}

Result<void> check_replaceable(const std::filesystem::path& path) {
  const auto mode = files::replaceable_mode(files::resolve_links(path));
  if (!mode) return std::unexpected(os_error_text(mode.error()));
  return {};
}

Result<void> replace_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  remove_stale_temporaries(files::resolve_links(path).parent_path());
  if (auto replaced = files::replace_file(path, bytes, {.temporary_name = temporary_beside}); !replaced)
    return std::unexpected(os_error_text(replaced.error()));
  return {};
}

bool read_whole_file_into(int dir_fd, const char* name, std::string& content) {
  // Not blocking on a FIFO, and only regular files: a record file that is a pipe or a device
  // (a link to /dev/zero, say) must not hold the program.
  const files::Fd file(::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file) return false;
  struct stat st;
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const std::size_t size = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  // One byte more than the size, so that a file grown since fstat shows in the first read.
  content.resize(size + 1);
  std::size_t have = 0;
  for (;;) {
    if (have == content.size()) content.resize(content.size() * 2 + 4096);
    const ssize_t n = ::read(file.get(), content.data() + have, content.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
    // The file as it stood at fstat is all in: no further read to find its end.
    if (have == size) break;
  }
  content.resize(have);
  return true;
}

std::optional<std::string> read_whole_file_at(int dir_fd, const char* name) {
  std::string content;
  if (!read_whole_file_into(dir_fd, name, content)) return std::nullopt;
  return content;
}

template <class Record>
Result<std::string> record_file_content(const Record& record, std::string_view body) {
  Result<std::string> yaml = record_to_yaml(record);
  if (!yaml) return std::unexpected("Cannot write the record: " + yaml.error());
  std::string content;
  content.reserve(marker.size() * 2 + yaml->size() + body.size() + 1);
  content += marker;
  content += *yaml;
  content += marker;
  content += body;
  content.push_back('\n');
  return content;
}

template <class Record>
Result<void> write_markdown(const std::filesystem::path& path, const Record& record,
                            std::string_view body) {
  const Result<std::string> content = record_file_content(record, body);
  if (!content) return std::unexpected(content.error());
  return replace_file_atomically(path, *content);
}

namespace {

struct Parts {
  std::string_view front;  // the YAML, with its last line end
  std::string_view body;   // less the one final line end
};

std::optional<Parts> split_record_file(std::string_view bytes) {
  if (!bytes.starts_with(marker) || !text::is_valid_utf8(bytes)) return std::nullopt;
  const std::string_view rest = bytes.substr(marker.size());
  const std::size_t match = rest.find(closing);
  if (match == std::string_view::npos) return std::nullopt;
  Parts parts{rest.substr(0, match + 1), rest.substr(match + closing.size())};
  if (parts.body.ends_with('\n')) parts.body.remove_suffix(1);
  return parts;
}

}  // namespace

template <class Record>
std::optional<RecordFile<Record>> parse_record_file(std::string_view bytes) {
  const std::optional<Parts> parts = split_record_file(bytes);
  if (!parts) return std::nullopt;
  std::optional<Record> record = record_from_yaml<Record>(parts->front);
  if (!record) return std::nullopt;
  return RecordFile<Record>{std::move(*record), std::string(parts->body)};
}

template <class Record>
std::optional<Record> parse_record(std::string_view bytes) {
  const std::optional<Parts> parts = split_record_file(bytes);
  if (!parts) return std::nullopt;
  return record_from_yaml<Record>(parts->front);
}

template <class Record>
std::optional<RecordFile<Record>> parse_front_matter_at(int dir_fd, const char* name) {
  const std::optional<std::string> bytes = read_whole_file_at(dir_fd, name);
  if (!bytes) return std::nullopt;
  return parse_record_file<Record>(*bytes);
}

template <class Record>
std::optional<RecordFile<Record>> parse_front_matter(const std::filesystem::path& path) {
  return parse_front_matter_at<Record>(AT_FDCWD, path.c_str());
}

// NOLINTBEGIN(bugprone-macro-parentheses): Record is a type in template argument lists
#define QUILLBAY_RECORD_FILE(Record)                                                                   \
  template Result<std::string> record_file_content(const Record&, std::string_view);                   \
  template Result<void> write_markdown(const std::filesystem::path&, const Record&, std::string_view); \
  template std::optional<RecordFile<Record>> parse_record_file<Record>(std::string_view);              \
  template std::optional<Record> parse_record<Record>(std::string_view);                               \
  template std::optional<RecordFile<Record>> parse_front_matter_at<Record>(int, const char*);          \
  template std::optional<RecordFile<Record>> parse_front_matter<Record>(const std::filesystem::path&);
// NOLINTEND(bugprone-macro-parentheses)

QUILLBAY_RECORD_FILE(StudentRecord)
QUILLBAY_RECORD_FILE(SessionRecord)
QUILLBAY_RECORD_FILE(TranscriptRecord)
QUILLBAY_RECORD_FILE(AnalysisRecord)

#undef QUILLBAY_RECORD_FILE

}  // namespace quillbay::markdown_store
