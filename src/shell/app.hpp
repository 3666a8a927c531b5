// The application shell: a builder that collects plug-ins, managed state, the set-up hook and
// the command handler, and the built application that runs the GLib event loop on the main
// thread with the one window of the application context.
//
// Only src/shell/gtk/ implements App and Builder::build; everything else in the program sees
// this header.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "context/app_context.hpp"
#include "shell/app_handle.hpp"
#include "shell/bridge.hpp"
#include "shell/managed_state.hpp"
#include "shell/plugin.hpp"
#include "shell/run_event.hpp"

namespace quillbay::shell {

class App;

// Called once on the main thread, on the first turn of the event loop, after the windows of the
// context exist. An error is fatal to the process.
using SetupHook = std::function<Result<void>(App&)>;
using RunEventCallback = std::function<void(const AppHandle&, RunEvent)>;

class Builder {
 public:
  Builder();

  // Plug-ins are set up in the order they are added.
  Builder& plugin(PluginPtr plugin);

  // Registers `value` under its type; a type registered twice is a fatal error of the shell.
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    if (!state_->manage(std::move(value))) fatal_duplicate_state(typeid(T).name());
    return *this;
  }

  Builder& setup(SetupHook hook);
  Builder& invoke_handler(CommandHandler handler);

  // Builds the application. Fails when the display cannot be opened or the context has no
  // window to create.
  Result<App> build(context::AppContext context);

 private:
  [[noreturn]] static void fatal_duplicate_state(const char* type_name);

  std::vector<PluginPtr> plugins_;
  std::shared_ptr<ManagedState> state_;
  SetupHook setup_;
  CommandHandler handler_;
};

class App {
 public:
  struct Native;

  explicit App(std::unique_ptr<Native> native);
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  App(App&&) noexcept;
  App& operator=(App&&) noexcept;
  ~App();

  AppHandle handle() const;

  // Registers managed state from within the set-up hook; true when the type was new.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    return handle().state()->manage(std::move(value));
  }

  // Runs the event loop on the calling (main) thread until the application exits, then ends
  // the process with the exit code (0 after an ordinary exit).
  [[noreturn]] void run(RunEventCallback callback);

 private:
  std::unique_ptr<Native> native_;
};

}  // namespace quillbay::shell
