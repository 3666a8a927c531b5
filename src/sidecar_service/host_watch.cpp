/*
 * Waits for the end of the service's life on three descriptors: a signalfd for SIGTERM and SIGINT,
 * an eventfd that another thread writes, and a process descriptor for the host. start blocks the
 * signals in the calling thread and opens the descriptors; wait then polls them until one fires.
 * Where no process descriptor could be opened, wait checks the host every kPollMillis through
 * files::process_ended.
 */
#include "sidecar_service/host_watch.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "base/os_error.hpp"
#include "files/files.hpp"

namespace quillbay::sidecar_service {
namespace {

// How often the host is checked where it cannot be waited for through a process descriptor.
constexpr int kPollMillis = 250;

}  // namespace

// Accepts digits only, with no sign or space, and checks the value after each digit so it never
// passes 0x7fffffff, the largest positive 32-bit value; "2147483648" fails on its last digit. Zero
// is refused as well.
Result<pid_t> parse_host_pid(const char* text) {
  if (text == nullptr || *text == '\0')
    return std::unexpected(std::string("the host process id is empty"));
  std::uint64_t value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return std::unexpected("not a process id: " + std::string(text));
    value = value * 10 + static_cast<std::uint64_t>(*p - '0');
    if (value > 0x7fffffff) return std::unexpected("not a process id: " + std::string(text));
  }
  if (value == 0) return std::unexpected("not a process id: " + std::string(text));
  return static_cast<pid_t>(value);
}

HostWatch::HostWatch(pid_t host, files::Fd pidfd, files::Fd signalfd, files::Fd eventfd)
    : host_(host),
      pidfd_(std::move(pidfd)),
      signalfd_(std::move(signalfd)),
      eventfd_(std::move(eventfd)) {}

Result<HostWatch> HostWatch::start(pid_t host) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  // The signals must be blocked before signalfd can take them, or their default action would still
  // end the process.
  if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) {
    return std::unexpected(std::string("cannot block termination signals"));
  }
  files::Fd sfd(::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!sfd) return std::unexpected("signalfd: " + base::os_error_text(errno));
  files::Fd efd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!efd) return std::unexpected("eventfd: " + base::os_error_text(errno));
  // A process descriptor turns readable when the host ends, even before its parent reaps it,
  // and cannot be fooled by the id being reused.
  files::Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, host, 0)));
  // Only ESRCH, or a host that process_ended reports gone, fails the start; any other pidfd_open
  // failure leaves the descriptor empty and wait falls back to polling.
  if ((!pidfd && errno == ESRCH) || (!pidfd && files::process_ended(host)))
    return std::unexpected("the host process " + std::to_string(host) + " is not running");
  return HostWatch(host, std::move(pidfd), std::move(sfd), std::move(efd));
}

// Adds one to the eventfd counter, which makes it readable for wait; the write's result is
// ignored.
void HostWatch::notify_server_ended() const {
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(eventfd_.get(), &one, sizeof one);
}

WakeReason HostWatch::wait() const {
  while (true) {
    pollfd fds[3] = {
        {signalfd_.get(), POLLIN, 0}, {eventfd_.get(), POLLIN, 0}, {pidfd_.get(), POLLIN, 0}};
    // Without a process descriptor only the first two entries are polled, and the poll times out
    // every kPollMillis so the host can be checked by id.
    const nfds_t count = pidfd_ ? 3 : 2;
    int rc = ::poll(fds, count, pidfd_ ? -1 : kPollMillis);
    // A poll failure other than an interrupt ends the wait as server_ended; EINTR simply loops.
    if (rc < 0 && errno != EINTR) return WakeReason::server_ended;
    if (rc > 0) {
      // Checked in this order, so a signal wins over a server end, and both over the host's end,
      // when several fire in one poll.
      if (fds[0].revents != 0) return WakeReason::signal;
      if (fds[1].revents != 0) return WakeReason::server_ended;
      if (count == 3 && fds[2].revents != 0) return WakeReason::host_gone;
    }
    // Runs after every timeout or interrupt when there is no process descriptor, so a host that
    // ends is noticed within about kPollMillis.
    if (!pidfd_ && files::process_ended(host_)) return WakeReason::host_gone;
  }
}

}  // namespace quillbay::sidecar_service
