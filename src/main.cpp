// Process entry.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/exit.hpp"
#include "startup/startup.hpp"

#if QUILLBAY_LEAK_CHECK_AT_END
#include <sanitizer/lsan_interface.h>
#endif

namespace {

#if QUILLBAY_LEAK_CHECK_AT_END
// The leak check at the end ignores what the shared libraries allocate as they load, before the
// program's own code runs. GLib's constructor allocates the first block of its quark table, and
// when the table grows GLib copies it and leaves the old block on purpose (lookups take no lock);
// no suppression can name that block, as its recorded stack ends in g_malloc like that of any
// other GLib allocation. Ignoring starts before the libraries' constructors (this executable's
// pre-initialisers run first, after the sanitizer's own) and ends before the program's.
void ignore_leaks_of_library_loading() { __lsan_disable(); }
[[gnu::used, gnu::section(".preinit_array")]] void (*const ignore_leaks_at_load)() =
    ignore_leaks_of_library_loading;
[[gnu::constructor(101)]] void check_leaks_after_library_loading() { __lsan_enable(); }
#endif

// Standard input, output and error that were left closed get /dev/null, before anything else
// opens a descriptor: otherwise the next file or connection opened (the display's, say) would
// take the number and receive what is meant for the standard stream.
void fill_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = ::open("/dev/null", O_RDWR);
    if (opened < 0) continue;
    // The lowest free number is taken, so `opened` is `fd`: the lower ones are all open by now.
    if (opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

}  // namespace

int main() {
  fill_closed_standard_descriptors();
  quillbay::startup::run();
}
