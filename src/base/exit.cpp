#include "base/exit.hpp"

#include <cstdio>
#include <cstdlib>

namespace quillbay::base {

void exit_with_failure(std::string_view message, AtExit at_exit) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  if (at_exit == AtExit::run) std::exit(failure_exit_code);
  std::_Exit(failure_exit_code);
}

}  // namespace quillbay::base
