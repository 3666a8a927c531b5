// The rows of get_app_config, set_data_dir, set_auth_token and get_device_fingerprint.
#pragma once

#include <span>

#include "commands/command_table.hpp"

namespace quillbay::commands {

std::span<const CommandRow> config_command_rows();

}  // namespace quillbay::commands
