// Runs the remote_service program as a child process on a free loopback port for a test.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../support/test_support.hpp"

namespace quillbay::remote_service::testing {

using ::quillbay::testing::raw_request;
using ::quillbay::testing::read_file;
using ::quillbay::testing::TempDir;

struct ExitResult {
  int exit_code = -1;     // -1 when ended by a signal
  std::string output;     // standard output and standard error
};

// Runs the program to its end with `args` (for settings it refuses before listening).
ExitResult run_to_end(const std::vector<std::string>& args);

// A free loopback port at the time of asking.
int free_port();

class ServiceProcess {
 public:
  // Starts the program with `args` plus --port on a free port and waits until it has
  // announced that it listens; a failed start fails the test with the program's output.
  explicit ServiceProcess(std::vector<std::string> args = {});
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  int port() const { return port_; }
  bool started() const { return pid_ > 0; }
  const std::string& referral_code() const { return referral_code_; }
  const std::string& announcement() const { return announcement_; }

  // Sends SIGTERM and returns the exit code (-1 when killed by a signal).
  int stop();

 private:
  bool try_start(const std::vector<std::string>& args, std::string& failure);

  pid_t pid_ = -1;
  int port_ = 0;
  int stdout_fd_ = -1;
  std::filesystem::path log_path_;
  std::string referral_code_;
  std::string announcement_;
};

}  // namespace quillbay::remote_service::testing
