// Helpers shared by the C++ tests: a temporary folder, a whole file read back, what this process
// holds (descriptors, children), one raw HTTP request to a program on a loopback port, and a
// check run as another user.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

namespace quillbay::testing {

// A fresh folder under the system's temporary folder, removed with everything in it at the end
// (also when a test has taken away its owner's permissions).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// How many descriptors this process has open.
int open_descriptor_count();

// The processes whose parent is this process, running or not yet reaped.
std::set<pid_t> child_processes();

// Sends `request` as it is to 127.0.0.1:`port` and returns everything the peer writes back
// until it closes the connection; empty when the connection is refused. For what an HTTP client
// will not send (a POST without a length, no Host header, a foreign one).
std::string raw_request(int port, const std::string& request);

// Runs `check` in a child process that has dropped to user and group `uid` (which takes root, as
// CI has) and returns what it returns; false when the child cannot become that user or does not
// end normally. What the check fails on is for it to print to standard error.
bool run_as_user(uid_t uid, const std::function<bool()>& check);

}  // namespace quillbay::testing
