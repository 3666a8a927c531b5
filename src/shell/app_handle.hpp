// The application handle that commands receive: the application's identity (which names the
// per-user folder of config.json), a way to ask the running application to exit and, for the
// backend's plug-ins that need it, its native window. It is a small value type so that commands
// and their tests need no window, and it names no GTK type: the window stays opaque outside the
// backend.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace quillbay::shell {

class ManagedState;

// The backend's window type: declared here, defined only by the backend (shell/gtk/native.hpp)
// with a member `Window` naming it.
struct NativeWindowType;

class AppHandle {
 public:
  AppHandle() = default;
  // `native_window` gives the backend's window (a NativeWindowType::Window*) or null.
  AppHandle(std::string identifier, std::shared_ptr<ManagedState> state,
            std::function<void(int)> request_exit = {}, std::function<void*()> native_window = {})
      : identifier_(std::move(identifier)),
        state_(std::move(state)),
        request_exit_(std::move(request_exit)),
        native_window_(std::move(native_window)) {}

  // Reverse-domain identifier of the application, such as "com.quillbay.app".
  const std::string& identifier() const { return identifier_; }

  // The managed state of the application (never null for a handle made by the shell).
  const std::shared_ptr<ManagedState>& state() const { return state_; }

  // Asks the event loop to end with `code`; does nothing without a running application.
  void exit(int code) const {
    if (request_exit_) request_exit_(code);
  }

  // The application's window, for a plug-in of the backend that parents a native dialog to it;
  // null before it exists, after it has gone, and without a running application. Main thread
  // only. It compiles only where NativeWindowType is defined, that is in the backend.
  template <class Backend = NativeWindowType>
  typename Backend::Window* native_window() const {
    return static_cast<typename Backend::Window*>(native_window_ ? native_window_() : nullptr);
  }

 private:
  std::string identifier_;
  std::shared_ptr<ManagedState> state_;
  std::function<void(int)> request_exit_;
  std::function<void*()> native_window_;
};

}  // namespace quillbay::shell
