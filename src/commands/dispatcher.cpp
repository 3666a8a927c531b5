#include "commands/command_table.hpp"

namespace quillbay::commands {

bool dispatch(std::span<const std::span<const CommandRow>> tables, shell::CommandRequest& request) {
  for (std::span<const CommandRow> rows : tables) {
    for (const CommandRow& row : rows) {
      if (row.name == request.name) {
        row.run(request);
        return true;
      }
    }
  }
  return false;
}

}  // namespace quillbay::commands
