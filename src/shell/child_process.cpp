#include "shell/child_process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cassert>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/os_error.hpp"
#include "files/files.hpp"

namespace quillbay::shell {

namespace {

using base::os_error_text;

}  // namespace

// ---- lines ---------------------------------------------------------------------------------

void LineSplitter::feed(std::string_view chunk, const std::function<void(std::string)>& emit) {
  pending_.append(chunk);
  for (;;) {
    auto end = pending_.find('\n');
    if (end == std::string::npos) end = pending_.find('\r');
    if (end == std::string::npos) return;
    emit(pending_.substr(0, end + 1));
    pending_.erase(0, end + 1);
  }
}

void LineSplitter::finish(const std::function<void(std::string)>& emit) {
  if (!pending_.empty()) emit(std::exchange(pending_, {}));
}

// ---- channel -------------------------------------------------------------------------------

void EventChannel::send(ProcessEvent event) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !slot_.has_value(); });
  slot_ = std::move(event);
  changed_.notify_all();
}

void EventChannel::sender_done() {
  std::lock_guard lock(mutex_);
  --senders_;
  changed_.notify_all();
}

std::optional<ProcessEvent> EventChannel::receive() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return slot_.has_value() || senders_ <= 0; });
  if (!slot_) return std::nullopt;
  std::optional<ProcessEvent> event = std::exchange(slot_, std::nullopt);
  changed_.notify_all();
  return event;
}

// ---- the child -----------------------------------------------------------------------------

struct ChildHandle::Native {
  pid_t pid = -1;
  std::mutex mutex;
  bool ended = false;  // set once the process has been reaped; a kill checks it under `mutex`
};

ChildHandle::ChildHandle(std::shared_ptr<Native> native, files::Fd stdin_pipe)
    : native_(std::move(native)), stdin_pipe_(std::move(stdin_pipe)) {}

Result<void> ChildHandle::kill() {
  if (!native_) return std::unexpected("no process");
  // Under the lock the process cannot be reaped, so its id cannot have passed to another one.
  std::lock_guard lock(native_->mutex);
  if (native_->ended) return std::unexpected("the process has already ended");
  if (::kill(native_->pid, SIGKILL) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

int ChildHandle::pid() const { return native_ ? native_->pid : 0; }

namespace {

// Both ends of a pipe, each closed at the end unless released.
struct Pipe {
  files::Fd read;
  files::Fd write;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      read = files::Fd(fds[0]);
      write = files::Fd(fds[1]);
    }
  }
  bool ok() const { return static_cast<bool>(read); }
};

// `from` becomes descriptor `to` and stays open across exec.
bool move_to(int from, int to) {
  if (from == to) return ::fcntl(to, F_SETFD, 0) == 0;
  return ::dup2(from, to) == to;
}

// Marks every descriptor from 3 up close-on-exec, so that the program gets none of the host's;
// between fork and exec, so system calls only. close_range does it in one call; where the kernel
// does not have it (before 5.9, or 5.11 for its flag), each descriptor that /proc/self/fd lists,
// read with getdents64 (no allocation); without /proc, each number below the soft limit. False
// when none of these could be done.
bool close_other_descriptors_on_exec() {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return true;
  const int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    alignas(dirent64) char buffer[4096];
    ssize_t got;
    while ((got = ::getdents64(dir, buffer, sizeof buffer)) > 0) {
      for (ssize_t at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
        at += entry->d_reclen;
        int fd = 0;
        const char* digit = entry->d_name;
        for (; *digit >= '0' && *digit <= '9' && fd < INT_MAX / 10; ++digit)
          fd = fd * 10 + (*digit - '0');
        if (*digit == '\0' && digit != entry->d_name && fd >= 3) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      }
    }
    ::close(dir);
    if (got == 0) return true;
  }
  // A descriptor at or above the soft limit can still be open when the limit was lowered after
  // it was opened; only the listing above finds those.
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  const rlim_t top = limit.rlim_cur < static_cast<rlim_t>(INT_MAX) ? limit.rlim_cur : INT_MAX;
  for (int fd = 3; static_cast<rlim_t>(fd) < top; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return true;
}

// Runs in the child between fork and exec: only async-signal-safe calls. Never returns: the
// program replaces the child, or the reason it could not is written to `report` and the child
// ends. The program is executed directly: a file that is not a program fails with ENOEXEC
// instead of being handed to a shell.
[[noreturn]] void exec_child(pid_t parent, int in, int out, int err, int report, const char* program,
                             char* const* argv, char* const* envp) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The host may have died before the line above took effect.
  if (getppid() != parent) _exit(127);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (!move_to(in, 0) || !move_to(out, 1) || !move_to(err, 2)) {
    int code = errno;
    [[maybe_unused]] ssize_t n = ::write(report, &code, sizeof code);
    _exit(127);
  }
  // No other descriptor of the host reaches the program.
  if (!close_other_descriptors_on_exec()) {
    int code = errno;
    [[maybe_unused]] ssize_t n = ::write(report, &code, sizeof code);
    _exit(127);
  }
  ::execve(program, argv, envp);
  int code = errno;
  [[maybe_unused]] ssize_t n = ::write(report, &code, sizeof code);
  _exit(127);
}

// Lets the threads that serve one child begin only once all of them have started: when a start
// fails, those already running are called off before they touch the child's pipes, and end.
class StartGate {
 public:
  // Waits for the verdict: true when every thread started, false when the start was called off.
  bool wait() {
    std::unique_lock lock(mutex_);
    decided_.wait(lock, [&] { return verdict_.has_value(); });
    return *verdict_;
  }
  void decide(bool go) {
    {
      std::lock_guard lock(mutex_);
      verdict_ = go;
    }
    decided_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable decided_;
  std::optional<bool> verdict_;
};

// A reader thread: once let go, hands the lines of `pipe` to the channel until the pipe's end.
// The pipe closes as the thread ends, let go or not.
void read_lines(const std::shared_ptr<StartGate>& gate, files::Fd pipe, ProcessEvent::Kind kind,
                const std::shared_ptr<EventChannel>& channel) {
  if (!gate->wait()) return;
  LineSplitter splitter;
  auto emit = [&](std::string line) { channel->send({kind, std::move(line), 0}); };
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(pipe.get(), buffer, sizeof buffer);
    if (n > 0) {
      splitter.feed(std::string_view(buffer, static_cast<std::size_t>(n)), emit);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) channel->send({ProcessEvent::Kind::Error, os_error_text(errno), 0});
    break;
  }
  splitter.finish(emit);
}

using Readers = std::array<std::thread, 2>;

// The waiter thread, started after both readers: once they are done, waits for the child's end
// and reaps it under the lock that a kill takes, then sends Terminated, the last event.
void reap_after_readers(const std::shared_ptr<Readers>& readers,
                        const std::shared_ptr<ChildHandle::Native>& native,
                        const std::shared_ptr<EventChannel>& channel) {
  for (std::thread& reader : *readers) reader.join();
  // Wait for the end without reaping, then reap under the lock.
  siginfo_t info{};
  int waited;
  do {
    waited = ::waitid(P_PID, static_cast<id_t>(native->pid), &info, WEXITED | WNOWAIT);
  } while (waited != 0 && errno == EINTR);
  if (waited != 0) channel->send({ProcessEvent::Kind::Error, os_error_text(errno), 0});
  int status = 0;
  {
    std::lock_guard lock(native->mutex);
    while (::waitpid(native->pid, &status, 0) < 0 && errno == EINTR) {
    }
    native->ended = true;
  }
  channel->send({ProcessEvent::Kind::Terminated, {}, status});
  channel->sender_done();
}

// Reaps a child that has ended or been killed.
void reap(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

Result<SpawnedChild> Command::spawn() const {
  // The kernel sends the parent-death signal when the thread that forked ends, not the process.
  assert(::gettid() == ::getpid() && "a child process is started from the main thread");
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program_.c_str()));
  for (const auto& a : args_) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  Pipe in, out, err, report;
  if (!in.ok() || !out.ok() || !err.ok() || !report.ok()) return std::unexpected(os_error_text(errno));
  const pid_t parent = ::getpid();
  char* const* envp = environ;
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(os_error_text(errno));
  if (pid == 0)
    exec_child(parent, in.read.get(), out.write.get(), err.write.get(), report.write.get(),
               program_.c_str(), argv.data(), envp);

  in.read.close();
  out.write.close();
  err.write.close();
  report.write.close();
  // The report pipe closes at a successful exec; before that the child writes why it failed.
  int code = 0;
  ssize_t got;
  do {
    got = ::read(report.read.get(), &code, sizeof code);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof code)) {
    reap(pid);
    return std::unexpected(os_error_text(code));
  }

  auto native = std::make_shared<ChildHandle::Native>();
  native->pid = pid;

  // Two readers and the waiter, each owning what it uses: a reader its pipe, the waiter the
  // readers. The system may have no thread to give; the child then does not outlive the spawn.
  auto channel = std::make_shared<EventChannel>(1);  // the waiter sends the last event
  auto gate = std::make_shared<StartGate>();
  auto readers = std::make_shared<Readers>();
  std::thread waiter;
  try {
    (*readers)[0] =
        std::thread(read_lines, gate, std::move(out.read), ProcessEvent::Kind::Stdout, channel);
    (*readers)[1] =
        std::thread(read_lines, gate, std::move(err.read), ProcessEvent::Kind::Stderr, channel);
    waiter = std::thread(reap_after_readers, readers, native, channel);
  } catch (const std::system_error& error) {
    gate->decide(false);
    for (std::thread& reader : *readers)
      if (reader.joinable()) reader.join();
    ::kill(pid, SIGKILL);
    reap(pid);
    return std::unexpected("cannot start a thread to read its output: " + os_error_text(error.code()));
  }
  waiter.detach();
  gate->decide(true);

  return SpawnedChild{ProcessEvents(channel), ChildHandle(std::move(native), std::move(in.write))};
}

// ---- where the program is ------------------------------------------------------------------

Result<std::string> current_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  return path.string();
}

Result<std::string> resolve_beside_executable(const Result<std::string>& executable,
                                              std::string_view name) {
  if (!executable) return std::unexpected(executable.error());
  const std::filesystem::path exe(*executable);
  if (!exe.has_parent_path() || exe.parent_path().empty()) {
    return std::unexpected("the executable's folder cannot be determined: " + *executable);
  }
  return (exe.parent_path() / std::string(name)).string();
}

Result<Command> Command::sidecar(std::string_view name) {
  auto path = resolve_beside_executable(current_executable(), name);
  if (!path) return std::unexpected(path.error());
  return Command(*path);
}

}  // namespace quillbay::shell
