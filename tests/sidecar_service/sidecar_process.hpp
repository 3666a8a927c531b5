// Test support: the sidecar started as a real process, and the tools that make audio fixtures.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <httplib.h>

#include "../support/test_support.hpp"

namespace quillbay::sidecar_service::testing {

using quillbay::testing::raw_request;
using quillbay::testing::read_file;
using quillbay::testing::TempDir;

// The page's origin, as the web view sends it.
inline constexpr const char* kPageOrigin = "quillbay://localhost";

// A process started with fork and exec, stdout on a pipe, stderr into a file; killed at the end.
class Process {
 public:
  Process(const std::string& program, const std::vector<std::string>& args,
          const std::vector<std::pair<std::string, std::string>>& env = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  // The next line of standard output (without its line feed), or nothing if the process
  // closed its output or `timeout` passed.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  // The exit status as waitpid reports it, or nothing if it still runs after `timeout`.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  std::string stderr_text() const;
  void kill_now();

 private:
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  std::string buffered_;
  std::filesystem::path stderr_file_;
  std::optional<int> status_;
};

// A running sidecar whose port announcement has been read.
class Sidecar {
 public:
  // `host` defaults to this test process.
  explicit Sidecar(const std::vector<std::pair<std::string, std::string>>& env = {},
                   std::optional<pid_t> host = std::nullopt);
  int port() const { return port_; }
  std::string announcement() const { return announcement_; }
  Process& process() { return process_; }
  // A client that sends the page's Origin, as the web view does.
  httplib::Client client() const;

 private:
  Process process_;
  std::string announcement_;
  int port_ = 0;
};

// Path of the built sidecar.
std::string sidecar_program();

// Runs a shell command; fails the test (naming the tool) if `tool` is missing, and if the
// command exits non-zero.
void run_tool(const std::string& tool, const std::string& package, const std::string& command);

// Makes `path` hold `text` spoken by flite (voice slt), 16 kHz mono WAV.
void speak_to_file(const std::string& text, const std::filesystem::path& path);

// Converts any audio file with ffmpeg; `args` go before the output name.
void ffmpeg_convert(const std::filesystem::path& in, const std::string& args,
                    const std::filesystem::path& out);

// How many of the distinct words of `expected` occur in `heard`.
int words_heard(const std::string& expected, const std::string& heard);

// Shell quoting for paths built into commands.
std::string quote(const std::string& s);

}  // namespace quillbay::sidecar_service::testing
