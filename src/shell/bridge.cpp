/*
 * Turns the text the injected script posts into a BridgeMessage, builds reply texts, tests page
 * origins and routes each call. route checks the permission table first. It then hands names with
 * the built-in prefix to the first plug-in of their group that takes them. Other names go to the
 * command handler, but only when they come from the own window. Each path either answers through
 * the responder itself or moves it into a plug-in or handler that has taken the call.
 */
#include "shell/bridge.hpp"

#include <utility>

#include "text/json_writer.hpp"

namespace quillbay::shell {

namespace {

// "plugin:dialog|open" -> group "dialog", command "open".
bool split_builtin(std::string_view name, std::string& group, std::string& command) {
  // Only the first bar splits the name, so "plugin:a|b|c" gives group "a" and command "b|c"; a
  // name without the prefix or without a bar is not built-in.
  if (!name.starts_with(context::kBuiltinPrefix)) return false;
  std::string_view rest = name.substr(context::kBuiltinPrefix.size());
  const auto bar = rest.find('|');
  if (bar == std::string_view::npos) return false;
  group.assign(rest.substr(0, bar));
  command.assign(rest.substr(bar + 1));
  return true;
}

}  // namespace

Result<BridgeMessage> parse_bridge_message(std::string_view text) {
  // Parsing without exceptions yields a discarded value on bad JSON, which is not an object and so
  // ends in the malformed error.
  nlohmann::json message = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!message.is_object()) return std::unexpected("malformed bridge message");
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return std::unexpected("malformed bridge message");

  BridgeMessage out;
  out.name = cmd->get<std::string>();
  // A "bytes" key wins over "payload"; each element must be an unsigned integer no greater than
  // 255, so -1, 256 or 1.5 makes the whole message malformed.
  if (auto bytes = message.find("bytes"); bytes != message.end()) {
    if (!bytes->is_array()) return std::unexpected("malformed bridge message");
    RawBytes raw;
    raw.reserve(bytes->size());
    for (const auto& b : *bytes) {
      if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) {
        return std::unexpected("malformed bridge message");
      }
      raw.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
    }
    out.payload = std::move(raw);
  } else if (auto payload = message.find("payload"); payload != message.end()) {
    out.payload = std::move(*payload);
  } else {
    // With neither key the payload is an empty object, the same as the script sends for undefined
    // args.
    out.payload = nlohmann::json::object();
  }
  // Options are kept as given, of any JSON type; when absent they stay null.
  if (auto options = message.find("options"); options != message.end()) {
    out.options = std::move(*options);
  }
  return out;
}

std::string encode_reply(bool ok, std::string_view json_text) {
  std::string reply;
  // One byte for the outcome flag plus the JSON text, so ok with the text "x" in quotes gives 1
  // followed by that quoted text.
  reply.reserve(json_text.size() + 1);
  reply.push_back(ok ? '1' : '0');
  reply.append(json_text);
  return reply;
}

bool is_own_origin(std::string_view uri) {
  if (!uri.starts_with(kOwnOrigin)) return false;
  std::string_view rest = uri.substr(kOwnOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

CallRouter::CallRouter(context::PermissionTable table, std::vector<PluginPtr> plugins,
                       CommandHandler handler, AppHandle app, std::string own_window)
    : table_(std::move(table)),
      plugins_(std::move(plugins)),
      handler_(std::move(handler)),
      app_(std::move(app)),
      own_window_(std::move(own_window)) {}

// When no plug-in takes the address, nothing is opened.
void CallRouter::open_link(const std::string& address) const {
  for (const auto& plugin : plugins_) {
    if (plugin->open_link(address, table_)) return;
  }
}

void CallRouter::route(BridgeMessage message, const CallOrigin& origin, Responder responder) {
  // The permission check comes first, so a refused call never reaches a plug-in or the handler and
  // is answered with the refusal text.
  if (auto allowed =
          context::check_command(table_, message.name, origin.window_label, origin.own_origin);
      !allowed) {
    responder.reject(text::json_string(allowed.error()));
    return;
  }

  BuiltinCall call;
  if (split_builtin(message.name, call.group, call.command)) {
    call.full_name = message.name;
    // A byte payload is not handed to built-in plug-ins; args keep their default then.
    if (auto* json = std::get_if<nlohmann::json>(&message.payload)) call.args = std::move(*json);
    call.app = app_;
    call.responder = std::move(responder);
    call.permissions = &table_;
    // The first plug-in of the group that handles the call owns the responder from then on;
    // plug-ins of that group that decline are skipped.
    for (const auto& plugin : plugins_) {
      if (plugin->group() == call.group && plugin->handle(call)) return;
    }
    call.responder.reject(
        text::json_string("Command " + call.full_name + " is not available in this program"));
    return;
  }

  // The bridge is injected into every page, so the own commands need the same fence as the
  // built-in ones: the program's own origin (tested above) and the main window.
  if (origin.window_label != own_window_) {
    responder.reject(text::json_string("Command " + message.name + " not allowed by ACL"));
    return;
  }
  CommandRequest request;
  request.name = std::move(message.name);
  request.payload = std::move(message.payload);
  request.state = app_.state();
  request.app = app_;
  request.responder = std::move(responder);
  request.origin = origin;
  // A missing handler and one returning false both leave the responder here, to report the command
  // as not found.
  if (handler_ && handler_(request)) return;
  request.responder.reject(text::json_string("Command " + request.name + " not found"));
}

}  // namespace quillbay::shell
