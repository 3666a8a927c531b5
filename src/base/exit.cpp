#include "base/exit.hpp"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#if QUILLBAY_LEAK_CHECK_AT_END
#include <sanitizer/lsan_interface.h>
#endif

namespace quillbay::base {

namespace {

// The message and a line end on descriptor 2, again after a short write or an interruption; a
// failure loses the line, as a closed standard error would.
void write_line_to_stderr(std::string_view message) {
  static char line_end[] = "\n";
  iovec parts[2] = {{const_cast<char*>(message.data()), message.size()}, {line_end, 1}};
  iovec* next = parts;
  int left = 2;
  while (left > 0) {
    const ssize_t n = ::writev(STDERR_FILENO, next, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    std::size_t done = static_cast<std::size_t>(n);
    while (left > 0 && done >= next->iov_len) {
      done -= next->iov_len;
      ++next;
      --left;
    }
    if (left > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + done;
      next->iov_len -= done;
    }
  }
}

}  // namespace

void exit_with_failure(std::string_view message, AtExit at_exit) {
  if (at_exit == AtExit::skip) {
    write_line_to_stderr(message);
    std::_Exit(failure_exit_code);
  }
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::exit(failure_exit_code);
}

void end_now(int code) {
#if QUILLBAY_LEAK_CHECK_AT_END
  // Non-zero when a leak was found and reported; zero also when the options turned leak detection
  // off.
  if (__lsan_do_recoverable_leak_check() != 0) code = leak_exit_code;
#endif
  std::_Exit(code);
}

}  // namespace quillbay::base
