// The command that hands the sidecar's port to the page.
#pragma once

#include <cstdint>
#include <optional>

#include "sidecar_supervisor/sidecar_state.hpp"

namespace quillbay::commands {

// The last port the sidecar announced, or nothing before the first valid announcement (also
// when the sidecar could not be started). Kept after the sidecar has ended or been stopped.
std::optional<std::uint16_t> get_sidecar_port(const sidecar_supervisor::SidecarState& state);

}  // namespace quillbay::commands
