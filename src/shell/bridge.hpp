// The native end of the page's bridge: the message the injected script posts, the reply it
// expects, and the routing of one call (permission check, built-in plug-in or own command).
// Free of GTK: the backend hands each message here on the main thread.
//
// Page side (see bridge_script.cpp): window.__QUILLBAY__.invoke(name, args, options) returns a
// promise. It posts the text {"cmd": name, "payload": args} (or "bytes": [...] for an
// ArrayBuffer or typed array) and receives "1" + result JSON or "0" + error JSON, as the text
// of the reply's error outcome (the backend keeps no script value for a later answer); an error
// rejects the promise with the parsed value, for own commands the plain string.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "context/permissions.hpp"
#include "shell/app_handle.hpp"
#include "shell/command_request.hpp"
#include "shell/managed_state.hpp"
#include "shell/plugin.hpp"

namespace quillbay::shell {

// The program's own commands: true when the name is one of them (and the request was answered),
// false to let the shell answer "Command <name> not found".
using CommandHandler = std::function<bool(CommandRequest&)>;

// Name of the script message handler the injected script posts to.
inline constexpr const char* kBridgeHandlerName = "quillbay";
// The page's origin.
inline constexpr std::string_view kOwnOrigin = "quillbay://localhost";

// The injected script, run at document start in the top frame.
std::string_view bridge_script();

// The body of the async function the shell runs in the page when the program is asked to end (its
// window closed, SIGTERM, SIGINT): it sends the window the event "quillbay-exit-requested", whose
// `detail.waitUntil(promise)` hands the shell work to wait for, and settles once every promise
// handed over has settled (fulfilled or rejected alike). The shell waits for it a bounded time.
std::string_view exit_request_script();

struct BridgeMessage {
  std::string name;
  Payload payload;
  nlohmann::json options;  // null when the page gave none
};

// Reads the text the injected script posted.
Result<BridgeMessage> parse_bridge_message(std::string_view text);

// The reply text for the injected script: "1" + JSON of the result, or "0" + JSON of the error.
std::string encode_reply(bool ok, std::string_view json_text);

// True when `uri` belongs to quillbay://localhost (no port, no user part).
bool is_own_origin(std::string_view uri);

class CallRouter {
 public:
  // Own commands are taken only from the page of `own_window` (on the program's own origin).
  CallRouter(context::PermissionTable table, std::vector<PluginPtr> plugins, CommandHandler handler,
             AppHandle app, std::string own_window = "main");

  // Answers one call through `responder`, now or (for a plug-in such as the file dialog) later:
  //   refused by the permission check: the refusal text;
  //   "plugin:<group>|<command>": the plug-in of that group, or an error naming the command when
  //     the program does not provide it;
  //   anything else: refused unless it comes from the own window; then the command handler, or
  //     "Command <name> not found".
  void route(BridgeMessage message, const CallOrigin& origin, Responder responder);

  // Offers a link the page would open in a new window to the plug-ins, in order, until one takes
  // it (the opener, within its scope, when it handles links).
  void open_link(const std::string& address) const;

  const context::PermissionTable& permissions() const { return table_; }
  const std::vector<PluginPtr>& plugins() const { return plugins_; }

 private:
  context::PermissionTable table_;
  std::vector<PluginPtr> plugins_;
  CommandHandler handler_;
  AppHandle app_;
  std::string own_window_;
};

}  // namespace quillbay::shell
