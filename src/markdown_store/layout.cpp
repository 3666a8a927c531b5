#include "markdown_store/layout.hpp"

#include <dirent.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "config/config_file.hpp"
#include "markdown_store/os_error.hpp"
#include "text/utf8.hpp"

namespace quillbay::markdown_store {

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

bool is_dot_entry(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Whether the listed entry is a folder; links are followed, an unknown kind is looked up, and
// an entry whose kind cannot be read is not a folder.
bool is_folder(DIR* dir, const dirent* entry) {
  if (entry->d_type == DT_DIR) return true;
  if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) return false;
  struct stat st;
  return ::fstatat(::dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

// Whether a listed name, taken as text, ends with `suffix`.
bool name_ends_with(std::string_view name, std::string_view suffix) {
  if (text::is_valid_utf8(name)) return name.ends_with(suffix);
  return std::string_view(text::to_valid_utf8(name)).ends_with(suffix);
}

RandomSource& random_source() {
  static RandomSource source;
  return source;
}

void system_random(std::span<unsigned char> out) {
  std::size_t have = 0;
  while (have < out.size()) {
    const ssize_t n = ::getrandom(out.data() + have, out.size() - have, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "the system's random source failed: errno %d\n", errno);
      std::abort();
    }
    have += static_cast<std::size_t>(n);
  }
}

std::string two_digits(int value) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", value);
  return buf;
}

}  // namespace

std::expected<std::filesystem::path, std::string> students_dir(const config::ConfigState& state) {
  const std::optional<std::string> data_dir = state.data_dir();
  if (data_dir && data_dir->find('\0') != std::string::npos)
    return std::unexpected(os_error_text(EINVAL));
  std::filesystem::path path = data_dir ? std::filesystem::path(*data_dir)
                                        : std::filesystem::path(config::default_data_dir());
  return path / "students";
}

std::optional<std::filesystem::path> find_dir_by_id(const std::filesystem::path& parent,
                                                    std::string_view id) {
  const std::string suffix = std::string(id_separator) + std::string(id);
  DirHandle dir(::opendir(parent.c_str()));
  if (!dir) return std::nullopt;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (is_dot_entry(entry->d_name)) continue;
    if (!name_ends_with(entry->d_name, suffix)) continue;
    if (!is_folder(dir.get(), entry)) continue;
    return parent / entry->d_name;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_student_dir(const config::ConfigState& state,
                                                      std::string_view student_id) {
  const std::expected<std::filesystem::path, std::string> students = students_dir(state);
  if (!students) return std::nullopt;
  return find_dir_by_id(*students, student_id);
}

std::optional<std::filesystem::path> find_session_dir(const config::ConfigState& state,
                                                      std::string_view student_id,
                                                      std::string_view session_id) {
  const std::optional<std::filesystem::path> student = find_student_dir(state, student_id);
  if (!student) return std::nullopt;
  return find_dir_by_id(*student / "sessions", session_id);
}

std::expected<std::string, std::string> get_session_dir(const config::ConfigState& state,
                                                        std::string_view student_id,
                                                        std::string_view session_id) {
  const std::optional<std::filesystem::path> dir = find_session_dir(state, student_id, session_id);
  if (!dir) return std::unexpected(std::string("Session not found"));
  return text::to_valid_utf8(dir->native());
}

void set_random_source(RandomSource source) { random_source() = std::move(source); }

std::string short_id() {
  unsigned char bytes[3];
  if (random_source())
    random_source()(bytes);
  else
    system_random(bytes);
  static constexpr char hex[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    id.push_back(hex[b >> 4]);
    id.push_back(hex[b & 0xF]);
  }
  return id;
}

std::string unused_short_id(const std::filesystem::path& parent) {
  std::vector<std::string> names;
  if (DirHandle dir{::opendir(parent.c_str())}) {
    while (const dirent* entry = ::readdir(dir.get()))
      if (!is_dot_entry(entry->d_name)) names.emplace_back(entry->d_name);
  }
  for (;;) {
    std::string id = short_id();
    const std::string suffix = std::string(id_separator) + id;
    bool clash = false;
    for (const std::string& name : names) clash = clash || name_ends_with(name, suffix);
    if (!clash) return id;
  }
}

std::string unicode_lower(std::string_view text) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return out;
  }
  const std::string valid = text::to_valid_utf8(text);
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8(nullptr, 0, &length, valid.data(), static_cast<int32_t>(valid.size()), &status);
  std::vector<UChar> source(static_cast<std::size_t>(length) + 1);
  status = U_ZERO_ERROR;
  u_strFromUTF8(source.data(), static_cast<int32_t>(source.size()), &length, valid.data(),
                static_cast<int32_t>(valid.size()), &status);
  // The root locale: the full, language-independent mapping.
  std::vector<UChar> lower(static_cast<std::size_t>(length) * 3 + 4);
  status = U_ZERO_ERROR;
  const int32_t lower_length = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()),
                                            source.data(), length, "", &status);
  if (U_FAILURE(status)) return valid;
  std::string out(static_cast<std::size_t>(lower_length) * 3 + 4, '\0');
  int32_t out_length = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_length, lower.data(),
              lower_length, &status);
  if (U_FAILURE(status)) return valid;
  out.resize(static_cast<std::size_t>(out_length));
  return out;
}

std::string slugify(std::string_view name) {
  const std::string lower = unicode_lower(name);
  std::string slug;
  slug.reserve(lower.size());
  bool previous_replaced = false;
  for (std::size_t pos = 0; pos < lower.size();) {
    const char32_t cp = text::next_code_point(lower, pos);
    if ((cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9')) {
      slug.push_back(static_cast<char>(cp));
      previous_replaced = false;
    } else {
      if (!previous_replaced) slug.push_back('-');
      previous_replaced = true;
    }
  }
  const std::size_t first = slug.find_first_not_of('-');
  if (first == std::string::npos) return "untitled";
  const std::size_t last = slug.find_last_not_of('-');
  return slug.substr(first, last - first + 1);
}

Stamps stamps_at(const std::timespec& time) {
  std::tm utc{};
  const std::time_t seconds = time.tv_sec;
  ::gmtime_r(&seconds, &utc);
  char date[32];
  std::snprintf(date, sizeof date, "%04d-%02d-%02dT%02d", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour);
  Stamps stamps;
  stamps.folder = std::string(date) + "-" + two_digits(utc.tm_min);
  stamps.record = std::string(date) + ":" + two_digits(utc.tm_min) + ":" + two_digits(utc.tm_sec);
  const long nanos = time.tv_nsec;
  char fraction[32] = "";
  if (nanos == 0) {
  } else if (nanos % 1000000 == 0) {
    std::snprintf(fraction, sizeof fraction, ".%03ld", nanos / 1000000);
  } else if (nanos % 1000 == 0) {
    std::snprintf(fraction, sizeof fraction, ".%06ld", nanos / 1000);
  } else {
    std::snprintf(fraction, sizeof fraction, ".%09ld", nanos);
  }
  stamps.record += fraction;
  stamps.record += "+00:00";
  return stamps;
}

Stamps stamps_now() {
  std::timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return stamps_at(now);
}

}  // namespace quillbay::markdown_store
