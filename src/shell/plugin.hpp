// Built-in commands of the shell and its plug-ins: "plugin:" + group + "|" + command.
// A plug-in serves the calls of its group; a call reaches it only after the permission check.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <string_view>

#include "context/permissions.hpp"
#include "shell/app_handle.hpp"
#include "shell/command_request.hpp"

namespace quillbay::shell {

struct BuiltinCall {
  std::string group;      // "dialog"
  std::string command;    // "open"
  std::string full_name;  // "plugin:dialog|open", as the page sent it
  nlohmann::json args;    // the page's argument object (null for a bytes payload)
  AppHandle app;
  Responder responder;    // answer exactly once, now or later
  // The table the call passed; a plug-in checks its arguments' scopes against it. Set by the
  // router, which outlives the call's handling.
  const context::PermissionTable* permissions = nullptr;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  // The group whose calls this plug-in serves ("opener", "shell", "dialog", "app").
  virtual std::string_view group() const = 0;
  // Serves one call. Returns false for a command of the group that it does not implement;
  // the shell then answers with an error naming the command.
  virtual bool handle(BuiltinCall& call) = 0;
  // A link the page would open in a new window (the page itself stays): true when this plug-in
  // has taken it. By default no plug-in takes links.
  virtual bool open_link(const std::string& address, const context::PermissionTable& permissions) {
    (void)address;
    (void)permissions;
    return false;
  }
};

using PluginPtr = std::unique_ptr<Plugin>;

}  // namespace quillbay::shell
