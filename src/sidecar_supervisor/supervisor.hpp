// The sidecar supervisor: starts the companion program beside the executable during set-up,
// learns its port from its standard output, echoes its standard error, and kills it on exit.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "shell/app_handle.hpp"
#include "shell/child_process.hpp"
#include "shell/managed_state.hpp"

namespace quillbay::sidecar_supervisor {

// Where diagnostics go: standard error by default. Tests capture them.
using ErrorWriter = std::function<void(std::string_view)>;
void write_stderr(std::string_view text);

// Starts the program `sidecar` beside the executable with the host's process id as its one
// argument, stores its handle in SidecarState and starts read_sidecar_output. On failure writes
// one "[sidecar] ..." line and returns; a reader thread that cannot be started counts as a failed
// spawn, the sidecar killed and reaped again. Never waits for the port.
void start_sidecar(const shell::AppHandle& app);

// The same with the command resolution and the writer given (for tests).
void start_sidecar(const shell::AppHandle& app, const Result<shell::Command>& resolved,
                   const ErrorWriter& write = write_stderr);

// Consumes the sidecar's events until the stream ends: port announcements set the port,
// standard-error lines are echoed, everything else is dropped.
void read_sidecar_output(const shell::AppHandle& app, shell::ProcessEvents events,
                         const ErrorWriter& write = write_stderr);

// Takes the handle out of SidecarState and kills the process, ignoring any error. The port
// keeps its value.
void stop_sidecar(const shell::AppHandle& app);

}  // namespace quillbay::sidecar_supervisor
