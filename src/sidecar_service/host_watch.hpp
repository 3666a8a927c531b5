// Waiting for the end of the service's life: the host process is gone, a termination signal came,
// or the HTTP server stopped by itself.
#pragma once

#include <sys/types.h>

#include <string>

#include "base/result.hpp"
#include "files/files.hpp"

namespace quillbay::sidecar_service {

// Parses the one command-line argument: a process id in decimal digits.
Result<pid_t> parse_host_pid(const char* text);

enum class WakeReason { host_gone, signal, server_ended };

class HostWatch {
 public:
  // Starts watching `host`; SIGTERM and SIGINT are blocked in the calling thread (and in every
  // thread it starts afterwards) and taken here instead. Fails when the host is already gone.
  static Result<HostWatch> start(pid_t host);

  HostWatch(HostWatch&& other) noexcept = default;
  HostWatch& operator=(HostWatch&&) = delete;
  HostWatch(const HostWatch&) = delete;
  HostWatch& operator=(const HostWatch&) = delete;
  ~HostWatch() = default;

  // Wakes `wait` from another thread (the HTTP server's, when it ends).
  void notify_server_ended() const;
  WakeReason wait() const;

 private:
  HostWatch(pid_t host, files::Fd pidfd, files::Fd signalfd, files::Fd eventfd);

  pid_t host_;
  files::Fd pidfd_;  // none where the kernel has no process descriptors: the host is then polled
  files::Fd signalfd_;
  files::Fd eventfd_;
};

}  // namespace quillbay::sidecar_service
