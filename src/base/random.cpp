#include "base/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <string>

#include "base/exit.hpp"
#include "base/os_error.hpp"

namespace quillbay::base {

void fill_random(std::span<unsigned char> out) {
  std::size_t have = 0;
  while (have < out.size()) {
    // Large requests may come back short, and a wait for the source may be interrupted.
    const ssize_t n = ::getrandom(out.data() + have, out.size() - have, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      exit_with_failure("the system's random source failed: " + os_error_text(errno), AtExit::skip);
    }
    have += static_cast<std::size_t>(n);
  }
}

}  // namespace quillbay::base
