// Scratch folders and whole-file helpers for the store's tests.
#pragma once

#include <grp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// ---- Targets a write must never replace -------------------------------------------------------

// An entry that is not a regular file, made by the test in its own folder (never a device
// node), at the written path itself or at the end of a chain of relative links from it.
struct NotRegularTarget {
  enum class Kind { fifo, socket, folder };
  const char* label;
  Kind kind;
  int links;  // 0: the entry is at the path; 1 or 2: that many links lead to it
};

inline constexpr NotRegularTarget not_regular_targets[] = {
    {"fifo", NotRegularTarget::Kind::fifo, 0},
    {"socket", NotRegularTarget::Kind::socket, 0},
    {"folder", NotRegularTarget::Kind::folder, 0},
    {"link to a fifo", NotRegularTarget::Kind::fifo, 1},
    {"link to a socket", NotRegularTarget::Kind::socket, 1},
    {"link to a folder", NotRegularTarget::Kind::folder, 1},
    {"two links to a fifo", NotRegularTarget::Kind::fifo, 2},
};

// The errno of the refusal: a folder is one, any other kind is no file to write.
inline int refusal_of(const NotRegularTarget& target) {
  return target.kind == NotRegularTarget::Kind::folder ? EISDIR : EINVAL;
}

// Makes `target` for the path `path`: the links as "<name>.link<n>" and the entry as
// "<name>.entry" beside it. False when something could not be made.
inline bool make_target(const NotRegularTarget& target, const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const std::filesystem::path entry = target.links == 0 ? path : path.parent_path() / (name + ".entry");
  std::error_code ec;
  switch (target.kind) {
    case NotRegularTarget::Kind::fifo:
      if (::mkfifo(entry.c_str(), 0600) != 0) return false;
      break;
    case NotRegularTarget::Kind::socket: {
      // Bound in a folder of its own with a short name (a socket's path is short), then moved
      // into place; the node stays once the socket is closed.
      std::string folder = (std::filesystem::temp_directory_path() / "qb-XXXXXX").string();
      if (::mkdtemp(folder.data()) == nullptr) return false;
      const std::string bound_path = folder + "/s";
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      bool made = fd >= 0 && bound_path.size() < sizeof address.sun_path;
      if (made) {
        std::memcpy(address.sun_path, bound_path.c_str(), bound_path.size());
        made = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
               ::rename(bound_path.c_str(), entry.c_str()) == 0;
      }
      if (fd >= 0) ::close(fd);
      std::filesystem::remove_all(folder, ec);
      if (!made) return false;
      break;
    }
    case NotRegularTarget::Kind::folder:
      if (!std::filesystem::create_directory(entry, ec)) return false;
      break;
  }
  std::string next = entry.filename().string();
  for (int n = target.links; n >= 1; --n) {
    const std::string link = n == 1 ? name : name + ".link" + std::to_string(n);
    std::filesystem::create_symlink(next, path.parent_path() / link, ec);
    if (ec) return false;
    next = link;
  }
  return true;
}

// What `path` is, and each entry its links lead to: kind, inode and a link's text, for seeing
// that a refused write left every one of them as it was.
inline std::string describe_chain(std::filesystem::path path) {
  std::string out;
  for (int hops = 0; hops < 8; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return out + "missing";
    out += std::to_string(st.st_ino);
    if (!S_ISLNK(st.st_mode)) {
      return out + (S_ISFIFO(st.st_mode)   ? " fifo"
                    : S_ISSOCK(st.st_mode) ? " socket"
                    : S_ISDIR(st.st_mode)  ? " folder"
                    : S_ISREG(st.st_mode)  ? " file"
                                           : " other");
    }
    const std::filesystem::path to = std::filesystem::read_symlink(path);
    out += " link " + to.string() + "; ";
    path = path.parent_path() / to;
  }
  return out + "...";
}

}  // namespace quillbay::test
