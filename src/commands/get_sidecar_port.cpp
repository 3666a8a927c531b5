/*
 * Gives the sidecar state's current port to the page's command.
 */
#include "commands/get_sidecar_port.hpp"

namespace quillbay::commands {

std::optional<std::uint16_t> get_sidecar_port(const sidecar_supervisor::SidecarState& state) {
  return state.port();
}

}  // namespace quillbay::commands
