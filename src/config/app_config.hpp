// The configuration record, its two JSON forms and the reader of config.json, plus the managed
// state that holds the running program's one record behind a mutex.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quillbay::config {

// Each field is absent or a text; an empty text is present. Field order is the key order
// of both JSON forms: dataDir, deviceId, authToken.
struct AppConfig {
  std::optional<std::string> data_dir;
  std::optional<std::string> device_id;
  std::optional<std::string> auth_token;

  bool operator==(const AppConfig&) const = default;
};

// The five-line form written to config.json: "{", one line per key with two leading spaces,
// "}", LF line ends and no line end after the closing brace.
std::string stored_form(const AppConfig& config);

// The one-line form answered by get_app_config: {"dataDir":..,"deviceId":..,"authToken":..}.
std::string compact_form(const AppConfig& config);

// Reads the bytes of config.json. Gives nothing when they are not exactly an acceptable record:
// not UTF-8, a byte-order mark, not one object or three-element array, a known key twice or of
// another type than string or null, text after the value.
std::optional<AppConfig> read_app_config(std::string_view bytes);

// The managed state of the configuration. Commands and the store lock `mutex` for every access
// to `config`; nobody holding it takes another lock.
struct ConfigState {
  explicit ConfigState(AppConfig initial = {}) : config(std::move(initial)) {}

  // A copy of the whole record, taken under the lock.
  AppConfig copy() const {
    std::lock_guard lock(mutex);
    return config;
  }
  // A copy of dataDir, taken under the lock (what every store operation needs).
  std::optional<std::string> data_dir() const {
    std::lock_guard lock(mutex);
    return config.data_dir;
  }

  mutable std::mutex mutex;
  AppConfig config;
};

}  // namespace quillbay::config
