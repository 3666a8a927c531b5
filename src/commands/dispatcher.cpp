#include <cerrno>
#include <new>

#include "base/os_error.hpp"
#include "commands/command_args.hpp"
#include "commands/command_table.hpp"

namespace quillbay::commands {

namespace {

// Runs the row. A body that runs out of memory fails its own request, with the system's text
// for it unless it had answered already, and the program goes on: the body's holders have let
// go of what they held. Anything else thrown is a fault that ends the program.
void run_row(const CommandRow& row, shell::CommandRequest& request) {
  try {
    row.run(request);
  } catch (const std::bad_alloc&) {
    if (!request.responder.answered()) reject(request, base::os_error_text(ENOMEM));
  }
}

}  // namespace

bool dispatch(std::span<const std::span<const CommandRow>> tables, shell::CommandRequest& request) {
  for (std::span<const CommandRow> rows : tables) {
    for (const CommandRow& row : rows) {
      if (row.name == request.name) {
        run_row(row, request);
        return true;
      }
    }
  }
  return false;
}

}  // namespace quillbay::commands
