#include "sidecar_supervisor/supervisor.hpp"

#include <unistd.h>

#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "base/os_error.hpp"
#include "files/files.hpp"
#include "sidecar_supervisor/output.hpp"
#include "sidecar_supervisor/sidecar_state.hpp"

namespace quillbay::sidecar_supervisor {

void write_stderr(std::string_view text) {
  // Lost without error when standard error is closed.
  (void)files::write_all(STDERR_FILENO, text);
}

void start_sidecar(const shell::AppHandle& app) {
  start_sidecar(app, shell::Command::sidecar("sidecar"));
}

void start_sidecar(const shell::AppHandle& app, const Result<shell::Command>& resolved,
                   const ErrorWriter& write) {
  if (!resolved) {
    write("[sidecar] unavailable, recording/transcription disabled: " + resolved.error() + "\n");
    return;
  }
  const auto failed_to_spawn = [&](const std::string& reason) {
    write("[sidecar] failed to spawn, recording/transcription disabled: " + reason + "\n");
  };
  shell::Command command = *resolved;
  command.arg(std::to_string(static_cast<unsigned>(::getpid())));
  auto spawned = command.spawn();
  if (!spawned) return failed_to_spawn(spawned.error());
  auto state = app.state()->try_get<SidecarState>();
  if (state) state->store_child(std::move(spawned->child));
  // The reading task runs detached; it ends with the sidecar's event stream.
  try {
    std::thread(read_sidecar_output, app, spawned->events, write).detach();
  } catch (const std::system_error& error) {
    // Unread, the events would hold the facility's threads and the sidecar would run unwatched:
    // it is killed, and its events taken here to their end, which comes once it has been reaped.
    std::optional<shell::ChildHandle> stored = state ? state->take_child() : std::nullopt;
    (void)(stored ? *stored : spawned->child).kill();
    while (spawned->events.next()) {
    }
    failed_to_spawn("cannot start a thread to read its output: " + base::os_error_text(error.code()));
  }
}

void read_sidecar_output(const shell::AppHandle& app, shell::ProcessEvents events,
                         const ErrorWriter& write) {
  while (auto event = events.next()) {
    switch (event->kind) {
      case shell::ProcessEvent::Kind::Stderr: write(stderr_echo(event->data)); break;
      case shell::ProcessEvent::Kind::Stdout:
        if (auto port = parse_port_announcement(event->data)) {
          if (auto state = app.state()->try_get<SidecarState>()) state->set_port(*port);
        }
        break;
      case shell::ProcessEvent::Kind::Error:
      case shell::ProcessEvent::Kind::Terminated: break;
    }
  }
}

void stop_sidecar(const shell::AppHandle& app) {
  auto state = app.state()->try_get<SidecarState>();
  if (!state) return;
  std::optional<shell::ChildHandle> child = state->take_child();  // lock released here
  if (child) (void)child->kill();
}

}  // namespace quillbay::sidecar_supervisor
