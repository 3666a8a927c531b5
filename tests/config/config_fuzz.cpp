// libFuzzer target for the reader of config.json. On any bytes:
//   - read_app_config never crashes or trips a sanitizer;
//   - a record it accepts is JSON that nlohmann reads whole, holding those very values, and it
//     reads back unchanged from both written forms (the stored five lines and the compact line);
//   - at start-up (load_config over the same bytes as config.json) an accepted record is kept with
//     only its absent dataDir/deviceId filled, and refused bytes are kept as config.json.bak byte
//     for byte before the defaults are written.
// The start-up check writes and syncs files, at about a hundredth of the reader's speed, so it is
// made for every accepted input but only for one refused input in 32 (chosen by a hash of the
// bytes, so that a run repeats). The files live in a private folder that HOME and
// XDG_CONFIG_HOME point to, on /dev/shm when there is one (syncing costs nothing there), removed
// at exit.
#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "config/app_config.hpp"
#include "config/config_file.hpp"
#include "shell/app_handle.hpp"

namespace {

namespace fs = std::filesystem;
using quillbay::config::AppConfig;

constexpr const char* kFingerprint = "fuzz-device-fingerprint";

fs::path& home() {
  static fs::path path;
  return path;
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "config fuzz: %s\n", what);
  std::abort();
}

std::optional<std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_whole(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) fail("cannot write the scratch config.json");
}

// The same values as nlohmann's own reading of the whole text.
void check_against_json(std::string_view bytes, const AppConfig& config) {
  const nlohmann::json doc = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) fail("accepted text that is not JSON");
  const std::array<const std::optional<std::string>*, 3> fields = {&config.data_dir, &config.device_id,
                                                                   &config.auth_token};
  const std::array<const char*, 3> keys = {"dataDir", "deviceId", "authToken"};
  for (std::size_t i = 0; i < 3; ++i) {
    const nlohmann::json* value = nullptr;
    if (doc.is_object()) {
      auto it = doc.find(keys[i]);
      if (it != doc.end()) value = &*it;
    } else if (doc.is_array() && doc.size() == 3) {
      value = &doc[i];
    } else {
      fail("accepted JSON that is neither an object nor a three-element array");
    }
    const std::optional<std::string> expected =
        value && value->is_string() ? std::optional(value->get<std::string>()) : std::nullopt;
    if (value && !value->is_string() && !value->is_null()) fail("accepted a known key of another type");
    if (*fields[i] != expected) fail("accepted record differs from the JSON's values");
  }
}

void check_reader(std::string_view bytes, const std::optional<AppConfig>& read) {
  if (!read) return;
  check_against_json(bytes, *read);
  if (quillbay::config::read_app_config(quillbay::config::stored_form(*read)) != read)
    fail("the stored form does not read back to the same record");
  if (quillbay::config::read_app_config(quillbay::config::compact_form(*read)) != read)
    fail("the compact form does not read back to the same record");
}

void check_start_up(std::string_view bytes, const std::optional<AppConfig>& read) {
  const fs::path folder = quillbay::config::app_config_dir("com.quillbay.app");
  const fs::path file = folder / "config.json";
  const fs::path backup = file.parent_path() / "config.json.bak";
  std::error_code ec;
  fs::remove(backup, ec);
  write_whole(file, bytes);

  const AppConfig loaded =
      quillbay::config::load_config(folder, [] { return std::string(kFingerprint); });

  AppConfig expected = read.value_or(AppConfig{});
  const bool complete = expected.data_dir && expected.device_id;
  if (!expected.data_dir) expected.data_dir = quillbay::config::default_data_dir();
  if (!expected.device_id) expected.device_id = kFingerprint;
  if (loaded != expected) fail("start-up did not keep the accepted record");

  const std::optional<std::string> kept = read_whole(backup);
  if (read && kept) fail("an accepted config.json was backed up");
  if (!read && kept != std::string(bytes)) fail("refused bytes were not kept as config.json.bak");
  const std::string want = read && complete ? std::string(bytes) : quillbay::config::stored_form(loaded);
  if (read_whole(file) != want) fail("config.json does not hold what start-up should leave");
}

// FNV-1a over the bytes.
std::uint32_t hash_of(std::string_view bytes) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : bytes) h = (h ^ c) * 16777619u;
  return h;
}

fs::path scratch_base() {
  if (std::getenv("TMPDIR") == nullptr && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return fs::temp_directory_path();
}

void remove_home() {
  std::error_code ec;
  if (!home().empty()) fs::remove_all(home(), ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string dir = (scratch_base() / "quillbay-config-fuzz.XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) fail("cannot make the scratch folder");
  home() = dir;
  ::setenv("HOME", dir.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home() / "xdg").c_str(), 1);
  std::atexit(remove_home);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::optional<AppConfig> read = quillbay::config::read_app_config(bytes);
  check_reader(bytes, read);
  if (read || hash_of(bytes) % 32 == 0) check_start_up(bytes, read);
  return 0;
}
