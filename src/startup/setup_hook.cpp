#include <memory>

#include "base/result.hpp"
#include "config/config_file.hpp"
#include "sidecar_supervisor/supervisor.hpp"
#include "startup/startup.hpp"

namespace quillbay::startup {

Result<void> setup_hook(shell::App& app) {
  const shell::AppHandle handle = app.handle();
  config::AppConfig loaded = config::load_config(config::app_config_dir(handle.identifier()));
  (void)app.manage(std::make_shared<config::ConfigState>(std::move(loaded)));
  sidecar_supervisor::start_sidecar(handle);
  return {};
}

void on_run_event(const shell::AppHandle& app, shell::RunEvent event) {
  if (event == shell::RunEvent::ExitRequested) sidecar_supervisor::stop_sidecar(app);
}

}  // namespace quillbay::startup
