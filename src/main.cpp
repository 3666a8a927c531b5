// Process entry.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "startup/startup.hpp"

namespace {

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
