// The command table and the dispatcher of the page's own commands.
//
// Every module keeps its rows in its own file src/commands/<module>_commands.cpp, which defines
//
//   namespace quillbay::commands {
//   std::span<const CommandRow> <module>_command_rows();
//   }
//
// src/commands/CMakeLists.txt lists each such file with quillbay_command_rows(), naming the
// libraries that hold the bodies; the build makes it the library quillbay_rows_<module> and
// generates the table that lists each module's span. Write a row's function with the argument
// helpers of "commands/command_args.hpp".
// Libraries: quillbay_dispatch (dispatch, Args), quillbay_command_table (the table,
// invoke_handler).
#pragma once

#include <span>
#include <string_view>

#include "shell/command_request.hpp"

namespace quillbay::commands {

struct CommandRow {
  std::string_view name;                   // matched whole, byte for byte
  void (*run)(shell::CommandRequest&);     // builds the arguments, calls the body, answers once
};

// Every module's rows, in the generated table's order (quillbay_command_table).
std::span<const std::span<const CommandRow>> command_tables();

// Looks the request's name up in `tables`. Found: runs the row, which answers exactly once,
// and gives true; a row that runs out of memory (std::bad_alloc) is answered "Cannot allocate
// memory (os error 12)" if it had not answered yet, and nothing else thrown is caught. Not found:
// answers nothing and gives false (the shell then answers "Command <name> not found").
bool dispatch(std::span<const std::span<const CommandRow>> tables, shell::CommandRequest& request);

// The shell's command handler: dispatch() over command_tables() (quillbay_command_table).
bool invoke_handler(shell::CommandRequest& request);

}  // namespace quillbay::commands
