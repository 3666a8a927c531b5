#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/exit.hpp"
#include "commands/command_table.hpp"
#include "shell/builtin_plugins.hpp"
#include "shell/gtk/dialog_plugin.hpp"
#include "sidecar_supervisor/sidecar_state.hpp"
#include "startup/startup.hpp"

namespace quillbay::startup {

namespace {

// Ends at once: the context's thread or the window system may still be running, and the
// atexit handlers and static destructors must not tear down what they use.
[[noreturn]] void fatal(const std::string& message) {
  base::exit_with_failure(message, base::AtExit::skip);
}

}  // namespace

void fail_context_build(const ContextThreadError& error) {
  if (error.thread_not_created) fatal("unable to create thread with 8MiB stack: " + error.message);
  std::fprintf(stderr, "thread 'app-context' failed: %s\n", error.message.c_str());
  fatal("the generated application context panicked during its creation");
}

shell::App build_application() {
  shell::Builder builder;
  builder.plugin(std::make_unique<shell::OpenerPlugin>(/*open_links=*/true))
      .plugin(std::make_unique<shell::ShellPlugin>())
      .plugin(std::make_unique<shell::DialogPlugin>())
      .manage(std::make_shared<sidecar_supervisor::SidecarState>())
      .setup(setup_hook)
      .invoke_handler(commands::invoke_handler);

  auto context = build_context_on_thread(
      [] { return context::run_context_builder(context::embedded_asset_set()); });
  if (!context) fail_context_build(context.error());

  auto app = builder.build(std::move(*context));
  if (!app) fatal("error while building the application: " + app.error());
  return std::move(*app);
}

void run() {
  shell::App app = build_application();
  app.run(on_run_event);
}

}  // namespace quillbay::startup
