// libFuzzer target for the page's calls, from the text the injected script posts to the answer:
// each input is one or more bridge messages separated by NUL bytes (a message the page posts
// never holds one), each read by parse_bridge_message and routed through the permission check to
// the program's own command table, as the window's message handler does. For every message:
//   - nothing crashes or trips a sanitizer;
//   - the call is answered exactly once, before route() returns (the own commands answer at once);
//   - the answer is JSON, and a refusal is a JSON string.
//
// The calls run against a scratch folder (on /dev/shm when there is one, where the store's
// syncing costs nothing): HOME, XDG_CONFIG_HOME, the working folder and dataDir
// all lie in it, and it is emptied before each input so that every input starts from the same
// state (and the store's ids come from a counter, so that seeds can name the records they made).
// The two arguments that name a path outside the record store, set_data_dir's dataDir and
// import_recording's sourcePath, are re-rooted into the scratch folder before the call runs
// (an absolute path under <scratch>/root, ".." components renamed), so that no input can make a
// command write or read elsewhere. Only the own commands are reached: no plug-in (dialog, opener,
// child processes) is installed, so their calls are answered with the refusal for a command the
// program does not provide. With QUILLBAY_FUZZ_TRACE set, every message and its reply are
// written to standard error (for reading what a seed or a found input does).
#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "commands/command_table.hpp"
#include "config/app_config.hpp"
#include "context/permissions.hpp"
#include "markdown_store/layout.hpp"
#include "shell/bridge.hpp"
#include "sidecar_supervisor/sidecar_state.hpp"
#include "text/json_writer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quillbay;

constexpr std::size_t kMaxMessages = 24;

fs::path& scratch() {
  static fs::path path;
  return path;
}
fs::path run_dir() { return scratch() / "run"; }

[[noreturn]] void fail(const char* what, std::string_view message, std::string_view reply = {}) {
  std::fprintf(stderr, "bridge call fuzz: %s\n  message: %.*s\n  reply: %.*s\n", what,
               static_cast<int>(message.size()), message.data(), static_cast<int>(reply.size()),
               reply.data());
  std::abort();
}

// The path as it would name a place inside the scratch folder: an absolute path moves under
// <run>/root, and a component that the system would read as ".." (up to a NUL byte, where the
// system's reading of the text ends) is renamed, so that no prefix of the result leaves the
// folder either.
std::string confine(std::string_view path) {
  std::string out;
  if (!path.empty() && path.front() == '/') out = (run_dir() / "root").string();
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    const std::string_view seen = part.substr(0, part.find('\0'));
    if (seen == "..") part = "up";
    if (!out.empty() || start > 0) out += '/';
    out += part;
    start = end + 1;
  }
  return out;
}

void confine_argument(shell::CommandRequest& request, std::string_view command, const char* key) {
  if (request.name != command) return;
  auto* payload = std::get_if<nlohmann::json>(&request.payload);
  if (payload == nullptr || !payload->is_object()) return;
  auto value = payload->find(key);
  if (value == payload->end() || !value->is_string()) return;
  *value = confine(value->get<std::string>());
}

bool handle_own_command(shell::CommandRequest& request) {
  confine_argument(request, "set_data_dir", "dataDir");
  confine_argument(request, "import_recording", "sourcePath");
  return commands::invoke_handler(request);
}

// The store's short ids: 000001, 000002, ... from the start of each input.
std::uint32_t& id_counter() {
  static std::uint32_t counter = 0;
  return counter;
}

fs::path scratch_base() {
  if (std::getenv("TMPDIR") == nullptr && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return fs::temp_directory_path();
}

void reset_scratch() {
  std::error_code ec;
  fs::remove_all(run_dir(), ec);
  fs::create_directories(run_dir() / "xdg", ec);
  // A recording the page may import (import_recording's sourcePath "lesson.webm").
  if (std::FILE* recording = std::fopen((run_dir() / "lesson.webm").c_str(), "wb")) {
    const bool written = std::fputs("\x1a\x45\xdf\xa3 webm", recording) >= 0;
    if (std::fclose(recording) != 0 || !written) ec = std::make_error_code(std::errc::io_error);
  } else {
    ec = std::make_error_code(std::errc::io_error);
  }
  if (ec) {
    std::fprintf(stderr, "bridge call fuzz: cannot reset the scratch folder\n");
    std::abort();
  }
  id_counter() = 0;
}

// The working folder is the scratch folder only while an input runs, so that libFuzzer's own
// relative paths (corpus folders) keep their meaning; give -artifact_prefix an absolute folder
// for a crash's input to be kept outside it.
class InScratch {
 public:
  InScratch() : previous_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (previous_ < 0 || ::chdir(run_dir().c_str()) != 0) {
      std::fprintf(stderr, "bridge call fuzz: cannot enter the scratch folder\n");
      std::abort();
    }
  }
  ~InScratch() {
    if (::fchdir(previous_) != 0) std::abort();
    ::close(previous_);
  }
  InScratch(const InScratch&) = delete;
  InScratch& operator=(const InScratch&) = delete;

 private:
  int previous_;
};

void remove_scratch() {
  std::error_code ec;
  if (scratch().empty()) return;
  fs::remove_all(scratch(), ec);
}

void check_answer(std::string_view message, int answers, bool ok, const std::string& text) {
  if (answers != 1) fail("the call was not answered exactly once", message);
  const std::string reply = shell::encode_reply(ok, text);
  const nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) fail("the answer is not JSON", message, reply);
  if (!ok && !value.is_string()) fail("the refusal is not a JSON string", message, reply);
}

void run_message(shell::CallRouter& router, std::string_view text) {
  int answers = 0;
  bool ok = false;
  std::string answer;
  shell::Responder responder([&](bool resolved, std::string json_text) {
    ++answers;
    ok = resolved;
    answer = std::move(json_text);
  });
  // What the window's message handler does with the text the page posted.
  auto message = shell::parse_bridge_message(text);
  if (!message) {
    responder.reject(text::json_string(message.error()));
  } else {
    router.route(std::move(*message), shell::CallOrigin{"main", true}, std::move(responder));
  }
  check_answer(text, answers, ok, answer);
  if (std::getenv("QUILLBAY_FUZZ_TRACE") != nullptr) {
    std::fprintf(stderr, "%.*s\n  -> %s\n", static_cast<int>(text.size()), text.data(),
                 shell::encode_reply(ok, answer).c_str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string dir = (scratch_base() / "quillbay-bridge-fuzz.XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) {
    std::fprintf(stderr, "bridge call fuzz: cannot make the scratch folder\n");
    std::abort();
  }
  scratch() = dir;
  ::setenv("HOME", (scratch() / "run").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (scratch() / "run" / "xdg").c_str(), 1);
  std::atexit(remove_scratch);
  markdown_store::set_random_source([](std::span<unsigned char> out) {
    std::uint32_t n = ++id_counter();
    for (std::size_t i = out.size(); i-- > 0;) {
      out[i] = static_cast<unsigned char>(n & 0xFF);
      n >>= 8;
    }
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  reset_scratch();
  const InScratch in_scratch;
  auto state = std::make_shared<shell::ManagedState>();
  config::AppConfig initial;
  initial.data_dir = (run_dir() / "data").string();
  initial.device_id = "fuzz-device";
  state->manage(std::make_shared<config::ConfigState>(std::move(initial)));
  state->manage(std::make_shared<sidecar_supervisor::SidecarState>());
  shell::CallRouter router(context::build_permission_table(), {}, handle_own_command,
                           shell::AppHandle("com.quillbay.app", state));

  std::string_view rest(reinterpret_cast<const char*>(data), size);
  for (std::size_t count = 0; count < kMaxMessages; ++count) {
    const std::size_t end = rest.find('\0');
    run_message(router, rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return 0;
}
