// config.json: its place, the start-up load-or-create and the two setters.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "config/app_config.hpp"

namespace quillbay::config {

// The per-user configuration folder: $XDG_CONFIG_HOME when set and absolute, else
// $HOME/.config, else the password database's home joined with .config. Nothing when none
// of these is known.
std::optional<std::filesystem::path> user_config_dir();

// The default data folder: the home folder joined with "quillbay".
std::string default_data_dir();

// The config folder, <user config dir>/<app identifier>, where config.json lives. Creates it
// (mode 0700, parents too), ignoring a failure. Without a user config dir the program stops:
// "no app config dir". The functions below take this folder.
std::filesystem::path app_config_dir(std::string_view app_identifier);

// Writes the five-line form of config_dir/config.json: the folder is created again when it has
// gone (as above), then a temporary file in it (mode 0600) is written, synced and renamed over
// config.json (a symlink is followed to its target), after the temporaries of config.json and
// config.json.bak that killed writes left there (their process ended) are removed. An existing
// config.json that cannot be opened for writing stays as it is. A failure leaves the file as it
// was and is given as its os-error text (base/os_error.hpp); start-up ignores it.
Result<void> save_config(const std::filesystem::path& config_dir, const AppConfig& config);

// The largest config.json that is read: the record it holds takes a few hundred bytes.
inline constexpr std::size_t max_config_file_size = std::size_t{1} << 20;

// Reads config.json once at start-up, fills dataDir and deviceId when absent and rewrites the
// file when anything was filled. First removes from the config folder the temporary files that
// writes killed half-way left there (they may hold the token): those of the one naming
// (files.hpp) whose process has ended, and those of the naming of earlier versions
// (".config.json.XXXXXX", ".config.json.bak.XXXXXX", six letters or digits) once a minute old;
// no other file is touched. Only a regular config.json of at most max_config_file_size is read.
// Content that is no acceptable record is first kept as config.json.bak (mode 0600), and a file
// over the size is renamed to config.json.bak unread; then the defaults apply. Never fails.
AppConfig load_config(const std::filesystem::path& config_dir,
                      const std::function<std::string()>& device_fingerprint);
AppConfig load_config(const std::filesystem::path& config_dir);  // with this machine's fingerprint

// A copy of the record, taken under the lock.
AppConfig get_app_config(const ConfigState& state);

// Each replaces one field and saves the record, both under the lock. The record in memory
// changes only once the file holds it: a failed write leaves both as they were and gives the
// failure (see save_config), so the page never shows a change that the next start would undo.
Result<void> set_data_dir(const std::filesystem::path& config_dir, ConfigState& state,
                          std::string data_dir);
Result<void> set_auth_token(const std::filesystem::path& config_dir, ConfigState& state,
                            std::optional<std::string> token);

}  // namespace quillbay::config
