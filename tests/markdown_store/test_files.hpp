// Scratch folders and whole-file helpers for the store's tests.
#pragma once

#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quillbay::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillbay-store-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Runs `scenario` as the unprivileged user "nobody" (uid 65534) when this process is root,
// whom permissions bind, then ends the process: exit code 0 when every check the scenario made
// held (each failed one named on standard error), 1 otherwise, 2 when the user cannot be taken.
// Meant for a forked child (EXPECT_EXIT); scratch folders go under /tmp, where that user writes.
using Check = std::function<void(bool holds, const char* what)>;
[[noreturn]] inline void run_as_nobody(const std::function<void(const Check&)>& scenario) {
  ::setenv("TMPDIR", "/tmp", 1);
  if (::geteuid() == 0 &&
      (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
    std::fputs("cannot drop to uid 65534\n", stderr);
    std::_Exit(2);
  }
  int failures = 0;
  scenario([&](bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "%s\n", what);
    ++failures;
  });
  std::fflush(stderr);
  std::_Exit(failures == 0 ? 0 : 1);
}

// The names in a folder, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Every entry of a folder, hidden ones included, with the bytes of each file ("<folder>" for a
// folder), to compare a folder before and after an operation.
inline std::map<std::string, std::string> folder_state(const std::filesystem::path& dir) {
  std::map<std::string, std::string> state;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    state[entry.path().filename().string()] =
        entry.is_directory() ? std::string("<folder>") : read_bytes(entry.path());
  return state;
}

// Asks `done` again and again until it holds, for at most 30 seconds; gives its last answer.
template <class Done>
bool eventually(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The id of a process that has ended: a child that exits at once, reaped.
inline pid_t ended_process_id() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// A child process that runs (waiting) while the holder lives, standing for another running
// program; killed and reaped when the holder goes.
class RunningProcess {
 public:
  RunningProcess() : pid_(::fork()) {
    if (pid_ == 0) {
      for (;;) ::pause();
    }
  }
  ~RunningProcess() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  RunningProcess(const RunningProcess&) = delete;
  RunningProcess& operator=(const RunningProcess&) = delete;
  pid_t id() const { return pid_; }

 private:
  pid_t pid_;
};

// While alive, no file of this process may grow past `bytes`: a write beyond fails with EFBIG
// (the signal is ignored), as a full disk would make it fail. Holds for root too.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

}  // namespace quillbay::test
