// The sidecar's managed state: the handle of the running sidecar and the port it announced,
// each behind its own mutex. No code holds both locks at once, and neither is held while a
// process is started or killed or while standard error is written.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "shell/child_process.hpp"

namespace quillbay::sidecar_supervisor {

class SidecarState {
 public:
  void store_child(shell::ChildHandle child) {
    std::lock_guard lock(child_mutex_);
    child_.emplace(std::move(child));
  }
  std::optional<shell::ChildHandle> take_child() {
    std::lock_guard lock(child_mutex_);
    return std::exchange(child_, std::nullopt);
  }

  void set_port(std::uint16_t port) {
    std::lock_guard lock(port_mutex_);
    port_ = port;
  }
  std::optional<std::uint16_t> port() const {
    std::lock_guard lock(port_mutex_);
    return port_;
  }

 private:
  std::mutex child_mutex_;
  std::optional<shell::ChildHandle> child_;
  mutable std::mutex port_mutex_;
  std::optional<std::uint16_t> port_;
};

}  // namespace quillbay::sidecar_supervisor
