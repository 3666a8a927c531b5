// The program's spine: start-up (`run`), the set-up hook and the run-event handler.
#pragma once

#include <functional>
#include <string>

#include "base/result.hpp"
#include "context/app_context.hpp"
#include "shell/app.hpp"

namespace quillbay::startup {

// Assembles the shell (plug-ins: opener, child processes, dialog; SidecarState; the set-up hook;
// the command handler), builds the context on its own thread and runs the event loop. Does not
// return: the process ends from inside the loop (0 after an ordinary exit, 101 after a fatal
// start-up error).
[[noreturn]] void run();

// Everything `run` does before it runs the loop; a failure has already been reported and ended
// the process with code 101.
shell::App build_application();

// On the main thread, on the first turn of the loop: loads config.json, registers ConfigState,
// starts the sidecar. Always succeeds and never waits for the sidecar.
Result<void> setup_hook(shell::App& app);

// Acts on the exit request only: stops the sidecar. The exit is never prevented.
void on_run_event(const shell::AppHandle& app, shell::RunEvent event);

// Runs `build` on a thread with an 8 MiB stack and waits for it. The error is the thread's own
// report when `build` failed (threw), or the system's error when the thread cannot be created.
struct ContextThreadError {
  bool thread_not_created = false;
  std::string message;
};
Result<context::AppContext, ContextThreadError> build_context_on_thread(
    std::function<context::AppContext()> build);

// Reports a failed context build on standard error (the thread's own report first, then the
// line that says so; or the thread that could not be created) and ends the process with 101.
[[noreturn]] void fail_context_build(const ContextThreadError& error);

inline constexpr std::size_t kContextThreadStack = std::size_t{8} * 1024 * 1024;

}  // namespace quillbay::startup
