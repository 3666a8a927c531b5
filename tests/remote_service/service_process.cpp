/*
 * Starts the remote_service executable as a child process for tests, either running it to its end
 * with its combined output captured or keeping it serving on a loopback port until stopped. spawn
 * forks and execs the program with the caller's descriptors as its standard output and error.
 * run_to_end waits for exit under a time guard. ServiceProcess picks a port with free_port, then
 * try_start reads the child's standard output through a pipe until the listening announcement
 * appears. stop or the destructor ends the child, reaps it and removes the standard-error log
 * file.
 */
#include "service_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>

namespace quillbay::remote_service::testing {
namespace {

// How long a start may take before the test gives up on it; not a measure of speed.
constexpr int kStartGuardMs = 30000;

// Returns the child's pid to the parent; the argument strings are copied because execv needs
// non-const char pointers.
pid_t spawn(const std::vector<std::string>& args, int stdout_fd, int stderr_fd) {
  std::vector<char*> argv;
  std::string exe = REMOTE_SERVICE_EXE;
  argv.push_back(exe.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // dup2 leaves the new descriptors 1 and 2 without close-on-exec, so they survive execv even
    // when the source descriptors were opened with O_CLOEXEC.
    dup2(stdout_fd, STDOUT_FILENO);
    dup2(stderr_fd, STDERR_FILENO);
    execv(argv[0], argv.data());
    // Exit code 127 marks a failed exec; _exit skips the parent's atexit handlers and stdio
    // buffers inherited by the fork.
    _exit(127);
  }
  return pid;
}

int wait_exit(pid_t pid) {
  int status = 0;
  // Retries only when a signal interrupts the wait.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ExitResult run_to_end(const std::vector<std::string>& args) {
  TempDir dir;
  auto log = dir.path() / "output.log";
  int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  pid_t pid = spawn(args, fd, fd);
  // The child holds its own copy; the parent's is no longer needed.
  close(fd);
  ExitResult result;
  // A program that should have refused to start but serves instead is ended, not waited for.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartGuardMs);
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child still runs, so the loop polls every 20 ms.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    usleep(20000);
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.output = read_file(log);
  return result;
}

int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  (void)bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);  // a failure shows as port 0
  socklen_t length = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  close(fd);
  return ntohs(addr.sin_port);
}

ServiceProcess::ServiceProcess(std::vector<std::string> args) {
  std::string failure;
  // Another process may take the free port between the asking and the binding: try again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (try_start(args, failure)) return;
  }
  // A non-fatal failure: the test goes on, with pid_ at -1, so started() reports false.
  ADD_FAILURE() << "remote_service did not start: " << failure;
}

bool ServiceProcess::try_start(const std::vector<std::string>& args, std::string& failure) {
  port_ = free_port();
  std::vector<std::string> full = args;
  full.push_back("--port");
  full.push_back(std::to_string(port_));

  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    failure = "pipe failed";
    return false;
  }
  char log_template[] = "/tmp/remote-service-log-XXXXXX";
  int log_fd = mkostemp(log_template, O_CLOEXEC);
  log_path_ = log_template;
  pid_ = spawn(full, pipe_fds[1], log_fd);
  // Closing the parent's write end lets read return 0 once the child exits; otherwise a dead child
  // would only be noticed at the deadline.
  close(pipe_fds[1]);
  close(log_fd);
  stdout_fd_ = pipe_fds[0];

  std::string out;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartGuardMs);
  // Output is gathered chunk by chunk until a line beginning with the marker has arrived; a
  // timeout, a poll error, end of file or a read error ends the start as failed.
  while (out.find("\nAccounts kept in") == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                      std::chrono::steady_clock::now());
    pollfd p{stdout_fd_, POLLIN, 0};
    char buffer[4096];
    ssize_t n = 0;
    // NOLINTBEGIN(bugprone-assignment-in-if-condition)
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0 ||
        (n = read(stdout_fd_, buffer, sizeof buffer)) <= 0) {
      // NOLINTEND(bugprone-assignment-in-if-condition)
      kill(pid_, SIGKILL);
      wait_exit(pid_);
      pid_ = -1;
      close(stdout_fd_);
      stdout_fd_ = -1;
      failure = out + read_file(log_path_);
      std::filesystem::remove(log_path_);
      return false;
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  // Holds everything read so far, which may extend past the marker line.
  announcement_ = out;
  constexpr std::string_view label = "Referral code: ";
  auto at = out.find(label);
  if (at != std::string::npos) {
    auto end = out.find('\n', at);
    // For example, with the label at 10 and the newline at 31, the code is substr(25, 6); with no
    // newline, end is npos and substr takes the rest of the text.
    referral_code_ = out.substr(at + label.size(), end - at - label.size());
  }
  return true;
}

int ServiceProcess::stop() {
  // Returns -1 when no child is running, so a second call sends no signal.
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int code = wait_exit(pid_);
  pid_ = -1;
  close(stdout_fd_);
  stdout_fd_ = -1;
  std::filesystem::remove(log_path_);
  return code;
}

ServiceProcess::~ServiceProcess() {
  // Only a child that is still running is killed here; stop has already cleaned up otherwise.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    wait_exit(pid_);
    close(stdout_fd_);
    std::filesystem::remove(log_path_);
  }
}

}  // namespace quillbay::remote_service::testing
