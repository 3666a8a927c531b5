// The command row of the sidecar's port.
#include <span>
#include <string>

#include "commands/command_args.hpp"
#include "commands/command_table.hpp"
#include "commands/get_sidecar_port.hpp"

namespace quillbay::commands {

namespace {

void run_get_sidecar_port(shell::CommandRequest& request) {
  Args args(request);
  // Without a managed SidecarState the request is rejected and no port is read.
  auto state = args.state<sidecar_supervisor::SidecarState>();
  if (args.reject_if_failed()) return;
  const auto port = commands::get_sidecar_port(**state);
  // The port goes out as a bare JSON number, or null before any valid announcement.
  resolve(request, port ? std::to_string(*port) : std::string("null"));
}

constexpr CommandRow rows[] = {{"get_sidecar_port", run_get_sidecar_port}};

}  // namespace

// The one-row span that the generated command table lists.
std::span<const CommandRow> sidecar_command_rows() { return rows; }

}  // namespace quillbay::commands
