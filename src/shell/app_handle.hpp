// The application handle that commands receive: the application's identity (which names the
// per-user folder of config.json) and a way to ask the running application to exit.
// It is a small value type so that commands and their tests need no window.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace quillbay::shell {

class ManagedState;

class AppHandle {
 public:
  AppHandle() = default;
  AppHandle(std::string identifier, std::shared_ptr<ManagedState> state,
            std::function<void(int)> request_exit = {})
      : identifier_(std::move(identifier)),
        state_(std::move(state)),
        request_exit_(std::move(request_exit)) {}

  // Reverse-domain identifier of the application, such as "com.quillbay.app".
  const std::string& identifier() const { return identifier_; }

  // The managed state of the application (never null for a handle made by the shell).
  const std::shared_ptr<ManagedState>& state() const { return state_; }

  // Asks the event loop to end with `code`; does nothing without a running application.
  void exit(int code) const {
    if (request_exit_) request_exit_(code);
  }

 private:
  std::string identifier_;
  std::shared_ptr<ManagedState> state_;
  std::function<void(int)> request_exit_;
};

}  // namespace quillbay::shell
