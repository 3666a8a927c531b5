/*
 * The linker sends each fsync, rename and renameat2 call to the __wrap_ functions at the end,
 * which turn the call into a line naming its kind and paths and hand that line to through_seam
 * with a lambda that makes the __real_ call. through_seam records the line while recording is on,
 * kills the process at a matching kill point before or after the real call, or returns -1 with the
 * error of a FailingCalls in force without making the call. All of this state lives in one
 * function-local State behind its mutex. killed_at sets the kill point only in a forked child, so
 * the test process itself is never killed.
 */
#include "syscall_seam.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <optional>

// The names the linker's wrapping gives: reserved, as the toolchain's own.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
int __real_fsync(int fd);
int __real_rename(const char* from, const char* to);
int __real_renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags);
int __wrap_fsync(int fd);
int __wrap_rename(const char* from, const char* to);
int __wrap_renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags);
}
// NOLINTEND(bugprone-reserved-identifier)

namespace quillbay::test::seam {

namespace {

struct State {
  std::mutex mutex;
  bool recording = false;
  std::vector<std::string> lines;
  std::optional<KillPoint> kill_point;
  struct Failing {
    std::string call;
    std::string containing;
    int error = 0;
  };
  std::optional<Failing> failing;
};

State& state() {
  // A function-local static is built on first use, so a wrapped call made before main still finds
  // it.
  static State s;
  return s;
}

std::string descriptor_path(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  // readlink does not add a terminating null, so only its n bytes are used; a failure (-1) gives
  // "fd N" instead of a path.
  const ssize_t n = ::readlink(link, target, sizeof target);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "fd " + std::to_string(fd);
}

bool matches(const std::string& call, const std::string& line, bool after) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.kill_point && s.kill_point->after == after && s.kill_point->call == call &&
         line.find(s.kill_point->containing) != std::string::npos;
}

// The error a failing call is to give, or 0.
int failure_for(const std::string& call, const std::string& line) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.failing && s.failing->call == call && line.find(s.failing->containing) != std::string::npos
             ? s.failing->error
             : 0;
}

// Notes the call and, at the kill point, ends the process there; a failing call is not made.
template <class Call>
int through_seam(const std::string& call, const std::string& args, Call&& real) {
  const std::string line = call + " " + args;
  {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.recording) s.lines.push_back(line);
  }
  // Killed before the real call, the file system is left as it was before this call.
  if (matches(call, line, false)) ::kill(::getpid(), SIGKILL);
  if (const int error = failure_for(call, line); error != 0) {
    errno = error;
    return -1;
  }
  // The real call runs without the lock, so wrapped calls on other threads are not made one after
  // another.
  const int result = real();
  if (matches(call, line, true)) ::kill(::getpid(), SIGKILL);
  return result;
}

}  // namespace

void start_recording() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.lines.clear();
  s.recording = true;
}

std::vector<std::string> stop_recording() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.recording = false;
  // start_recording clears lines before recording again, so what the move leaves behind is never
  // read.
  return std::move(s.lines);
}

FailingCalls::FailingCalls(std::string call, std::string containing, int error) {
  std::lock_guard lock(state().mutex);
  // A second FailingCalls replaces the first, and the destructor of either clears whatever is set.
  state().failing = State::Failing{std::move(call), std::move(containing), error};
}

FailingCalls::~FailingCalls() {
  std::lock_guard lock(state().mutex);
  state().failing.reset();
}

bool killed_at(const KillPoint& point, const std::function<void()>& body, pid_t* child) {
  // Flushed before fork, nothing buffered by stdio is held in both processes.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    {
      std::lock_guard lock(state().mutex);
      state().kill_point = point;
    }
    body();
    // _Exit runs no atexit handlers or static destructors, so the child does not run the test
    // process's teardown.
    std::_Exit(0);
  }
  int status = 0;
  // The wait is retried when a signal interrupts it, so status always comes from the child's end.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (child) *child = pid;
  // A child that returns from body exits with 0 and gives false; only a death by SIGKILL counts.
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

}  // namespace quillbay::test::seam

using quillbay::test::seam::through_seam;

// NOLINTBEGIN(bugprone-reserved-identifier)
int __wrap_fsync(int fd) {
  return through_seam("fsync", quillbay::test::seam::descriptor_path(fd),
                      [&] { return __real_fsync(fd); });
}

int __wrap_rename(const char* from, const char* to) {
  return through_seam("rename", std::string(from) + " -> " + to,
                      [&] { return __real_rename(from, to); });
}

int __wrap_renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  // RENAME_EXCHANGE is checked first. With flags 0 the line is "rename a -> b", the same as plain
  // rename gives, so a KillPoint on "rename" stops either; with RENAME_NOREPLACE it is
  // "rename-noreplace a -> b".
  const char* call = (flags & RENAME_EXCHANGE) != 0    ? "exchange"
                     : (flags & RENAME_NOREPLACE) != 0 ? "rename-noreplace"
                                                       : "rename";
  const char* between = (flags & RENAME_EXCHANGE) != 0 ? " <-> " : " -> ";
  // The paths are recorded as given, not resolved against from_dir or to_dir.
  return through_seam(call, std::string(from) + between + to,
                      [&] { return __real_renameat2(from_dir, from, to_dir, to, flags); });
}
// NOLINTEND(bugprone-reserved-identifier)
