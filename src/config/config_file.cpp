#include "config/config_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "base/exit.hpp"
#include "config/fingerprint.hpp"
#include "files/files.hpp"

namespace quillbay::config {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return fs::path(value);
}

std::optional<fs::path> passwd_home() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return std::nullopt;
  }
  return fs::path(found->pw_dir);
}

std::optional<fs::path> home_dir() {
  if (auto home = absolute_env("HOME")) return home;
  return passwd_home();
}

// Creates `dir` and its missing parents with mode 0700; existing folders keep their mode.
void create_private_dirs(const fs::path& dir) {
  fs::path partial;
  for (const fs::path& part : dir) {
    partial /= part;
    if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return;
  }
}

std::optional<std::string> read_file(const fs::path& path) {
  // Not blocking: a FIFO must not hang start-up.
  files::Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::nullopt;
  std::string content;
  char buffer[8192];
  for (;;) {
    ssize_t n = read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

// ".", the file's name, "." and six letters or digits: the naming is_own_temporary recognises.
fs::path own_temporary_name(const fs::path& target) {
  static constexpr std::string_view letters =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  unsigned char random[6] = {};
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    // A name taken already is asked again; the random part only makes that rare.
  }
  // Built piecewise: g++ 12 gives a false -Wrestrict on the chained operator+ form at -O2.
  std::string name = ".";
  name += target.filename().string();
  name += '.';
  for (unsigned char r : random) name += letters[r % letters.size()];
  return target.parent_path() / name;
}

// Replaces the file at `path` with `bytes` (mode 0600) through the atomic replace. An existing
// file that cannot be opened for writing is left alone, so a read-only config.json keeps its
// content. Failures are ignored: the record in memory stays the one that counts.
void replace_file(const fs::path& path, std::string_view bytes) {
  (void)files::replace_file(path, bytes, {.temporary_name = own_temporary_name, .mode = 0600});
}

// Whether `name` is a temporary file of replace_file for config.json or config.json.bak:
// ".", the file's name, "." and the six letters or digits that mkostemp fills in.
bool is_own_temporary(std::string_view name) {
  for (std::string_view file : {std::string_view("config.json"), std::string_view("config.json.bak")}) {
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
}

// A temporary file younger than this may be the write in flight of another running copy of the
// program; a write takes far less, so an older one was left by a write that was killed.
constexpr time_t temporary_settled_seconds = 60;

// Removes the temporary files that killed writes left in the config folder (they may hold the
// token). Only regular files of that naming go, once settled; failures are ignored.
void remove_stale_temporaries(const fs::path& dir) {
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return;
  const int fd = dirfd(listing);
  const time_t now = time(nullptr);
  while (const dirent* entry = readdir(listing)) {
    if (!is_own_temporary(entry->d_name)) continue;
    struct stat st;
    if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        now - st.st_mtime >= temporary_settled_seconds)
      unlinkat(fd, entry->d_name, 0);
  }
  closedir(listing);
}

}  // namespace

std::optional<fs::path> user_config_dir() {
  if (auto xdg = absolute_env("XDG_CONFIG_HOME")) return xdg;
  if (auto home = home_dir()) return *home / ".config";
  return std::nullopt;
}

std::string default_data_dir() {
  if (auto home = home_dir()) return (*home / "quillbay").string();
  return "quillbay";
}

fs::path app_config_dir(std::string_view app_identifier) {
  std::optional<fs::path> base = user_config_dir();
  // The first call is start-up's, on the main thread: the usual exit, with its handlers.
  if (!base)
    base::exit_with_failure(
        "no app config dir: neither XDG_CONFIG_HOME, HOME nor a home folder is known",
        base::AtExit::run);
  fs::path dir = *base / app_identifier;
  create_private_dirs(dir);
  return dir;
}

void save_config(const fs::path& config_dir, const AppConfig& config) {
  create_private_dirs(config_dir);
  replace_file(config_dir / "config.json", stored_form(config));
}

AppConfig load_config(const fs::path& config_dir,
                      const std::function<std::string()>& device_fingerprint) {
  const fs::path path = config_dir / "config.json";
  remove_stale_temporaries(config_dir);
  std::optional<std::string> bytes = read_file(path);
  std::optional<AppConfig> read = bytes ? read_app_config(*bytes) : std::nullopt;
  if (bytes && !read) {
    // The defaults are about to replace content we cannot read; keep it for the user.
    replace_file(config_dir / "config.json.bak", *bytes);
  }
  AppConfig config = read.value_or(AppConfig{});

  if (config.data_dir) {
    if (!config.device_id) {
      config.device_id = device_fingerprint();
      save_config(config_dir, config);
    }
    return config;
  }
  config.data_dir = default_data_dir();
  if (!config.device_id) config.device_id = device_fingerprint();
  save_config(config_dir, config);
  return config;
}

AppConfig load_config(const fs::path& config_dir) {
  return load_config(config_dir, [] { return get_device_fingerprint(); });
}

AppConfig get_app_config(const ConfigState& state) { return state.copy(); }

void set_data_dir(const fs::path& config_dir, ConfigState& state, std::string data_dir) {
  std::lock_guard lock(state.mutex);
  state.config.data_dir = std::move(data_dir);
  save_config(config_dir, state.config);
}

void set_auth_token(const fs::path& config_dir, ConfigState& state, std::optional<std::string> token) {
  std::lock_guard lock(state.mutex);
  state.config.auth_token = std::move(token);
  save_config(config_dir, state.config);
}

}  // namespace quillbay::config
