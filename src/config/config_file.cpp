#include "config/config_file.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/exit.hpp"
#include "base/os_error.hpp"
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

// The files written in the config folder.
constexpr std::string_view config_file_names[] = {"config.json", "config.json.bak"};

// Replaces the file at `path` with `bytes` (mode 0600) through the atomic replace. An existing
// file that cannot be opened for writing is left alone, so a read-only config.json keeps its
// content. Gives the errno of a failure.
Result<void, int> replace_file(const fs::path& path, std::string_view bytes) {
  return files::replace_file(path, bytes, {.mode = 0600, .neighbours = config_file_names});
}

// Writes `changed` and, once the file holds it, makes it the record in memory; after a failed
// write memory still holds what the file holds. The caller holds the state's lock.
Result<void> save_and_keep(const fs::path& config_dir, ConfigState& state, AppConfig changed) {
  Result<void> saved = save_config(config_dir, changed);
  if (saved) state.config = std::move(changed);
  return saved;
}

// Keeps the file `from`, too large to read, as `to` by renaming it there (the links of both
// followed, as a write would), so that nothing of it is read or copied. `to` is replaced only as
// replace_file would replace it: a file that is not regular, or that may not be written, stays.
// Failures are ignored, as those of the copy kept of content that cannot be read.
void set_aside(const fs::path& from, const fs::path& to) {
  const fs::path target = files::resolve_links(to);
  if (!files::replaceable_mode(target)) return;
  (void)::rename(files::resolve_links(from).c_str(), target.c_str());
}

// A temporary file of the naming earlier versions used, younger than this, may be the write in
// flight of another running (older) copy of the program; a write takes far less, so an older
// one was left by a write that was killed.
constexpr std::chrono::seconds old_temporary_settled{60};

// Removes the temporary files that killed writes left in the config folder (they may hold the
// token): those of the one naming whose process has ended, and those of the earlier naming once
// settled. Only regular files of these names go; failures are ignored.
void remove_stale_temporaries(const fs::path& dir) {
  files::remove_stale_temporaries(dir, [](std::string_view final_name, bool is_folder) {
    return !is_folder && std::find(std::begin(config_file_names), std::end(config_file_names),
                                   final_name) != std::end(config_file_names);
  });
  files::remove_settled_old_temporaries(dir, config_file_names, old_temporary_settled);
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

Result<void> save_config(const fs::path& config_dir, const AppConfig& config) {
  create_private_dirs(config_dir);
  if (const Result<void, int> written = replace_file(config_dir / "config.json", stored_form(config));
      !written) {
    return std::unexpected(base::os_error_text(written.error()));
  }
  return {};
}

AppConfig load_config(const fs::path& config_dir,
                      const std::function<std::string()>& device_fingerprint) {
  const fs::path path = config_dir / "config.json";
  remove_stale_temporaries(config_dir);
  const Result<std::string, int> bytes = files::read_whole_file(path, max_config_file_size);
  std::optional<AppConfig> read = bytes ? read_app_config(*bytes) : std::nullopt;
  // The defaults are about to replace content we cannot read; keep it for the user.
  if (bytes && !read) replace_file(config_dir / "config.json.bak", *bytes);
  if (!bytes && bytes.error() == EFBIG) set_aside(path, config_dir / "config.json.bak");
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

Result<void> set_data_dir(const fs::path& config_dir, ConfigState& state, std::string data_dir) {
  std::lock_guard lock(state.mutex);
  AppConfig changed = state.config;
  changed.data_dir = std::move(data_dir);
  return save_and_keep(config_dir, state, std::move(changed));
}

Result<void> set_auth_token(const fs::path& config_dir, ConfigState& state,
                            std::optional<std::string> token) {
  std::lock_guard lock(state.mutex);
  AppConfig changed = state.config;
  changed.auth_token = std::move(token);
  return save_and_keep(config_dir, state, std::move(changed));
}

}  // namespace quillbay::config
