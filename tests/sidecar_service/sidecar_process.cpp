/*
 * Runs a program as a child process for tests and talks to it, with the sidecar as the main case.
 * Process forks and execs the program with stdout on a pipe and stderr in a temporary file.
 * read_line buffers pipe bytes until a line feed, and wait_exit polls for the exit status. The
 * destructor kills and reaps the child, then deletes the stderr file. Sidecar passes a host pid as
 * the only argument and takes the first stdout line as its port announcement. Free helpers run
 * shell tools through quote and compare spoken words.
 */
#include "sidecar_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#ifndef SIDECAR_PROGRAM
#error "SIDECAR_PROGRAM must name the built sidecar"
#endif

namespace quillbay::sidecar_service::testing {

namespace fs = std::filesystem;

std::string sidecar_program() { return SIDECAR_PROGRAM; }

Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::pair<std::string, std::string>>& env) {
  int out[2];
  // O_CLOEXEC keeps both pipe ends out of the exec'd program; the child's dup2 copy on stdout does
  // not carry the flag.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::string err_template = (fs::temp_directory_path() / "sidecar-test-stderr-XXXXXX").string();
  int err_fd = ::mkstemp(err_template.data());
  if (err_fd < 0) throw std::runtime_error("mkstemp failed");
  stderr_file_ = err_template;

  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err_fd, STDERR_FILENO);
    // stdin reads from /dev/null, so the child sees end of file at once instead of sharing the
    // test's input.
    int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, STDIN_FILENO);
    // These variables are set only in the child, on top of what it inherits.
    for (const auto& [key, value] : env) ::setenv(key.c_str(), value.c_str(), 1);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err_fd);
  // The parent has closed its write end, so a read returns end of file once the child's stdout
  // closes.
  stdout_fd_ = out[0];
}

Process::~Process() {
  kill_now();
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
  std::error_code ec;
  fs::remove(stderr_file_, ec);
}

void Process::kill_now() {
  // A stored status means the child was already reaped, so later calls, or a call after wait_exit,
  // send no signal.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    status_ = status;
  }
}

std::optional<std::string> Process::read_line(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // Lines already buffered are served before any new read, so one read holding "a\nb\n" answers
    // two calls.
    auto nl = buffered_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                      std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{stdout_fd_, POLLIN, 0};
    // On a poll timeout or interruption the loop goes round again and the recomputed time left
    // ends it at the deadline.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(stdout_fd_, buf, sizeof buf);
    // On end of file or a read error, any partial line without a line feed stays in the buffer and
    // is never returned.
    if (n <= 0) return std::nullopt;
    buffered_.append(buf, static_cast<std::size_t>(n));
  }
}

std::optional<int> Process::wait_exit(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    // WNOHANG makes waitpid return at once; without it a child that never exits would block past
    // the timeout.
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      status_ = status;
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string Process::stderr_text() const {
  std::ifstream in(stderr_file_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

Sidecar::Sidecar(const std::vector<std::pair<std::string, std::string>>& env, std::optional<pid_t> host)
    : process_(sidecar_program(), {std::to_string(host.value_or(::getpid()))}, env) {
  // The sidecar must print its first line within 30 seconds; otherwise its captured stderr goes
  // into the error.
  auto line = process_.read_line(std::chrono::seconds(30));
  if (!line) {
    throw std::runtime_error("the sidecar announced no port; its error output: " +
                             process_.stderr_text());
  }
  announcement_ = *line;
  const std::string prefix = "{\"port\":";
  if (announcement_.rfind(prefix, 0) != 0 || announcement_.back() != '}') {
    throw std::runtime_error("unexpected announcement: " + announcement_);
  }
  // stoi reads the digits after the prefix and stops at the brace: {"port":41235} gives 41235. It
  // throws if no digit follows.
  port_ = std::stoi(announcement_.substr(prefix.size()));
}

httplib::Client Sidecar::client() const {
  httplib::Client c("127.0.0.1", port_);
  c.set_default_headers({{"Origin", kPageOrigin}});
  c.set_read_timeout(std::chrono::seconds(120));
  c.set_connection_timeout(std::chrono::seconds(10));
  return c;
}

std::string quote(const std::string& s) {
  std::string out = "'";
  // Each single quote ends the quoting, adds an escaped quote, and reopens it: it's becomes
  // 'it'\''s'.
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

void run_tool(const std::string& tool, const std::string& package, const std::string& command) {
  std::string probe = "command -v " + tool + " >/dev/null 2>&1";
  // A failed ASSERT here returns only from run_tool, so the calling test goes on after it.
  ASSERT_EQ(std::system(probe.c_str()), 0)
      << "the tool '" << tool << "' is missing (install the Debian package " << package << ")";
  int rc = std::system(command.c_str());
  ASSERT_EQ(rc, 0) << "command failed: " << command;
}

void speak_to_file(const std::string& text, const fs::path& path) {
  run_tool("flite", "flite", "flite -voice slt -t " + quote(text) + " -o " + quote(path.string()));
}

void ffmpeg_convert(const fs::path& in, const std::string& args, const fs::path& out) {
  run_tool("ffmpeg", "ffmpeg",
           "ffmpeg -nostdin -loglevel error -y -i " + quote(in.string()) + " " + args + " " +
               quote(out.string()));
}

int words_heard(const std::string& expected, const std::string& heard) {
  std::set<std::string> got;
  std::istringstream h(heard);
  // Both texts become sets, so a repeated word counts once and matching is exact: expected "a b a"
  // and heard "a c" give 1.
  for (std::string w; h >> w;) got.insert(w);
  std::set<std::string> want;
  std::istringstream e(expected);
  for (std::string w; e >> w;) want.insert(w);
  int count = 0;
  for (const auto& w : want) count += got.count(w) ? 1 : 0;
  return count;
}

}  // namespace quillbay::sidecar_service::testing
