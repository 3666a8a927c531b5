#include "shell/child_process.hpp"

#include <gio/gio.h>
#include <gio/gunixinputstream.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include <sys/prctl.h>
#include <unistd.h>

namespace quillbay::shell {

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
  GSubprocess* process = nullptr;  // owned reference
  GOutputStream* stdin_pipe = nullptr;  // borrowed from `process`
  std::mutex mutex;
  bool ended = false;  // set once the process has been reaped

  ~Native() {
    if (process) g_object_unref(process);
  }
};

ChildHandle::ChildHandle(std::shared_ptr<Native> native) : native_(std::move(native)) {}
ChildHandle::ChildHandle(ChildHandle&&) noexcept = default;
ChildHandle& ChildHandle::operator=(ChildHandle&& other) noexcept {
  if (this != &other) {
    ChildHandle dropped(std::move(*this));
    native_ = std::move(other.native_);
  }
  return *this;
}

ChildHandle::~ChildHandle() {
  // Letting go closes our end of the child's standard input; the process keeps running.
  if (native_ && native_->stdin_pipe) {
    g_output_stream_close(native_->stdin_pipe, nullptr, nullptr);
    native_->stdin_pipe = nullptr;
  }
}

std::expected<void, std::string> ChildHandle::kill() {
  if (!native_) return std::unexpected("no process");
  {
    std::lock_guard lock(native_->mutex);
    if (native_->ended) return std::unexpected("the process has already ended");
  }
  // GSubprocess does nothing here once it has reaped the process, so a reused id is never hit.
  g_subprocess_force_exit(native_->process);
  return {};
}

int ChildHandle::pid() const {
  if (!native_) return 0;
  const char* id = g_subprocess_get_identifier(native_->process);
  return id ? std::atoi(id) : 0;
}

namespace {

struct ChildSetup {
  pid_t parent;
};

// Runs in the child between fork and exec: only async-signal-safe calls.
void child_setup(gpointer data) {
  const auto* setup = static_cast<const ChildSetup*>(data);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The host may have died before the line above took effect.
  if (getppid() != setup->parent) _exit(127);
}

void read_lines(GInputStream* stream, ProcessEvent::Kind kind,
                const std::shared_ptr<EventChannel>& channel) {
  const int fd = g_unix_input_stream_get_fd(G_UNIX_INPUT_STREAM(stream));
  LineSplitter splitter;
  auto emit = [&](std::string line) { channel->send({kind, std::move(line), 0}); };
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      splitter.feed(std::string_view(buffer, static_cast<std::size_t>(n)), emit);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) channel->send({ProcessEvent::Kind::Error, std::strerror(errno), 0});
    break;
  }
  splitter.finish(emit);
}

}  // namespace

std::expected<SpawnedChild, std::string> Command::spawn() const {
  std::vector<const char*> argv;
  argv.push_back(program_.c_str());
  for (const auto& a : args_) argv.push_back(a.c_str());
  argv.push_back(nullptr);

  GSubprocessLauncher* launcher = g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
      G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE |
      G_SUBPROCESS_FLAGS_STDERR_PIPE));
  static ChildSetup setup;  // read by the child only, right after fork
  setup.parent = getpid();
  g_subprocess_launcher_set_child_setup(launcher, child_setup, &setup, nullptr);
  GError* error = nullptr;
  GSubprocess* process = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
  g_object_unref(launcher);
  if (!process) {
    std::string message = error->message;
    g_error_free(error);
    return std::unexpected(std::move(message));
  }

  auto native = std::make_shared<ChildHandle::Native>();
  native->process = process;
  native->stdin_pipe = g_subprocess_get_stdin_pipe(process);

  // Two readers and the waiter send; the waiter sends Terminated after both readers are done.
  auto channel = std::make_shared<EventChannel>(1);
  GInputStream* out = G_INPUT_STREAM(g_object_ref(g_subprocess_get_stdout_pipe(process)));
  GInputStream* err = G_INPUT_STREAM(g_object_ref(g_subprocess_get_stderr_pipe(process)));
  std::thread([native, channel, out, err] {
    std::thread out_reader([&] { read_lines(out, ProcessEvent::Kind::Stdout, channel); });
    std::thread err_reader([&] { read_lines(err, ProcessEvent::Kind::Stderr, channel); });
    out_reader.join();
    err_reader.join();
    g_object_unref(out);
    g_object_unref(err);
    GError* wait_error = nullptr;
    if (!g_subprocess_wait(native->process, nullptr, &wait_error)) {
      channel->send({ProcessEvent::Kind::Error, wait_error->message, 0});
      g_error_free(wait_error);
    }
    {
      std::lock_guard lock(native->mutex);
      native->ended = true;
    }
    channel->send({ProcessEvent::Kind::Terminated, {}, g_subprocess_get_status(native->process)});
    channel->sender_done();
  }).detach();

  return SpawnedChild{ProcessEvents(channel), ChildHandle(std::move(native))};
}

// ---- where the program is ------------------------------------------------------------------

std::expected<std::string, std::string> current_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  return path.string();
}

std::expected<std::string, std::string> resolve_beside_executable(
    const std::expected<std::string, std::string>& executable, std::string_view name) {
  if (!executable) return std::unexpected(executable.error());
  const std::filesystem::path exe(*executable);
  if (!exe.has_parent_path() || exe.parent_path().empty()) {
    return std::unexpected("the executable's folder cannot be determined: " + *executable);
  }
  return (exe.parent_path() / std::string(name)).string();
}

std::expected<Command, std::string> Command::sidecar(std::string_view name) {
  auto path = resolve_beside_executable(current_executable(), name);
  if (!path) return std::unexpected(path.error());
  return Command(*path);
}

}  // namespace quillbay::shell
