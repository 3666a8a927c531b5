// config.json: its place, the start-up load-or-create and the two setters.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "config/app_config.hpp"
#include "shell/app_handle.hpp"

namespace quillbay::config {

// The per-user configuration folder: $XDG_CONFIG_HOME when set and absolute, else
// $HOME/.config, else the password database's home joined with .config. Nothing when none
// of these is known.
std::optional<std::filesystem::path> user_config_dir();

// The default data folder: the home folder joined with "quillbay".
std::string default_data_dir();

// <user config dir>/<app identifier>/config.json. Creates the folder (mode 0700, parents too),
// ignoring a failure. Without a user config dir the program stops: "no app config dir".
std::filesystem::path config_path(const shell::AppHandle& app);

// Writes the five-line form: a temporary file in the same folder (mode 0600), written, synced and
// renamed over config.json (a symlink is followed to its target). An existing config.json that
// cannot be opened for writing stays as it is. Every failure is ignored.
void save_config(const shell::AppHandle& app, const AppConfig& config);

// Reads config.json once at start-up, fills dataDir and deviceId when absent and rewrites the
// file when anything was filled. First removes from the config folder the temporary files of
// save_config's naming (".config.json.XXXXXX", ".config.json.bak.XXXXXX", six letters or digits)
// that writes killed half-way left there; no other file is touched. Content that is no acceptable record is first kept as
// config.json.bak (mode 0600), then the defaults apply. Never fails.
AppConfig load_config(const shell::AppHandle& app,
                      const std::function<std::string()>& device_fingerprint);
AppConfig load_config(const shell::AppHandle& app);  // with this machine's fingerprint

// A copy of the record, taken under the lock.
AppConfig get_app_config(const ConfigState& state);

// Each replaces one field and saves the record, both under the lock; always succeeds.
void set_data_dir(const shell::AppHandle& app, ConfigState& state, std::string data_dir);
void set_auth_token(const shell::AppHandle& app, ConfigState& state,
                    std::optional<std::string> token);

}  // namespace quillbay::config
