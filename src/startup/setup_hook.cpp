/*
 * The set-up hook loads the configuration from the app's config directory and registers it as
 * shared state, clears stale temporaries of the student store in the background when its directory
 * is known, then starts the sidecar; the run-event handler stops the sidecar on an exit request.
 */
#include <memory>

#include "base/result.hpp"
#include "config/config_file.hpp"
#include "markdown_store/layout.hpp"
#include "markdown_store/store.hpp"
#include "sidecar_supervisor/supervisor.hpp"
#include "startup/startup.hpp"

namespace quillbay::startup {

Result<void> setup_hook(shell::App& app) {
  const shell::AppHandle handle = app.handle();
  config::AppConfig loaded = config::load_config(config::app_config_dir(handle.identifier()));
  auto config_state = std::make_shared<config::ConfigState>(std::move(loaded));
  // What killed writes of earlier runs left in the store goes, off the main thread.
  if (auto students = markdown_store::students_dir(*config_state))
    markdown_store::remove_abandoned_temporaries_in_background(std::move(*students));
  (void)app.manage(std::move(config_state));
  sidecar_supervisor::start_sidecar(handle);
  return {};
}

void on_run_event(const shell::AppHandle& app, shell::RunEvent event) {
  if (event == shell::RunEvent::ExitRequested) sidecar_supervisor::stop_sidecar(app);
}

}  // namespace quillbay::startup
