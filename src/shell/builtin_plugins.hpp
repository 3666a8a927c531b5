// The plug-ins the program adds to its builder, in this order: the opener, the child-process
// facility and the file dialog (src/shell/gtk/dialog_plugin.hpp); and the shell's own "app"
// group, which the builder adds itself.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "shell/plugin.hpp"

namespace quillbay::shell {

// "plugin:opener|open_url": hands an address to the system's handler, after checking that the
// argument "url" is a string inside the opener's scope. With link-click handling on, a link
// that would open a new window is handed over the same way (within the same scope).
class OpenerPlugin : public Plugin {
 public:
  using Launcher = std::function<Result<void>(const std::string& url)>;

  // `launch` defaults to the desktop's default handler for the address.
  explicit OpenerPlugin(bool open_links = true, Launcher launch = {});

  std::string_view group() const override { return "opener"; }
  bool handle(BuiltinCall& call) override;
  bool open_link(const std::string& address, const context::PermissionTable& permissions) override;

 private:
  bool open_links_;
  Launcher launch_;
};

// The child-process facility. The program starts its sidecar through shell::Command; the page
// may call none of the group's commands (the permission table grants none), so it serves none.
class ShellPlugin : public Plugin {
 public:
  std::string_view group() const override { return "shell"; }
  bool handle(BuiltinCall&) override { return false; }
};

// "plugin:app|name", "version" and "identifier": the application's identity.
class AppPlugin : public Plugin {
 public:
  AppPlugin(std::string name, std::string version, std::string identifier)
      : name_(std::move(name)), version_(std::move(version)), identifier_(std::move(identifier)) {}
  std::string_view group() const override { return "app"; }
  bool handle(BuiltinCall& call) override;

 private:
  std::string name_, version_, identifier_;
};

}  // namespace quillbay::shell
