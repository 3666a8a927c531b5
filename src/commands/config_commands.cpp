// Rows of the configuration commands and the device fingerprint.
#include "commands/config_commands.hpp"
#include "commands/command_args.hpp"
#include "config/config_file.hpp"
#include "config/fingerprint.hpp"
#include "text/json_writer.hpp"

namespace quillbay::commands {

namespace {

void run_get_app_config(shell::CommandRequest& request) {
  Args args(request);
  // Without a managed ConfigState the request is rejected at reject_if_failed and nothing is read.
  auto state = args.state<config::ConfigState>();
  if (args.reject_if_failed()) return;
  // The configuration's compact form is sent as the answer's JSON text.
  resolve(request, config::compact_form(config::get_app_config(**state)));
}

void run_set_data_dir(shell::CommandRequest& request) {
  Args args(request);
  const shell::AppHandle& app = args.app();
  auto state = args.state<config::ConfigState>();
  auto data_dir = args.text("dataDir");
  if (args.reject_if_failed()) return;
  // The configuration directory is derived from the app's identifier on each call; the new path is
  // moved into set_data_dir.
  answer(request,
         config::set_data_dir(config::app_config_dir(app.identifier()), **state, std::move(*data_dir)));
}

void run_set_auth_token(shell::CommandRequest& request) {
  Args args(request);
  const shell::AppHandle& app = args.app();
  auto state = args.state<config::ConfigState>();
  // An absent or null token gives an empty optional, passed to set_auth_token as it is.
  auto token = args.optional_text("token");
  if (args.reject_if_failed()) return;
  answer(request,
         config::set_auth_token(config::app_config_dir(app.identifier()), **state, std::move(*token)));
}

void run_get_device_fingerprint(shell::CommandRequest& request) {
  // Takes no arguments and never rejects; the fingerprint is sent as a JSON string.
  resolve(request, text::json_string(config::get_device_fingerprint()));
}

// Names are matched whole, byte for byte, by dispatch.
constexpr CommandRow rows[] = {
    {"get_app_config", run_get_app_config},
    {"set_data_dir", run_set_data_dir},
    {"set_auth_token", run_set_auth_token},
    {"get_device_fingerprint", run_get_device_fingerprint},
};

}  // namespace

std::span<const CommandRow> config_command_rows() { return rows; }

}  // namespace quillbay::commands
