/*
 * Opens addresses outside the program, both for the page's open_url command and for links the page
 * would open in a new window: each address must pass the opener scope of its permission table
 * before the launcher runs, which by default is the system's handler for the URI.
 */
#include <gio/gio.h>

#include "base/result.hpp"
#include "shell/builtin_plugins.hpp"
#include "shell/glib/gobject.hpp"
#include "text/json_writer.hpp"

namespace quillbay::shell {

namespace {

Result<void> launch_default(const std::string& url) {
  glib::Error error;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, error.out())) return {};
  // When GLib gives no error message, the failure text names the address instead.
  return std::unexpected(error ? std::string(error->message) : "cannot open " + url);
}

}  // namespace

OpenerPlugin::OpenerPlugin(bool open_links, Launcher launch)
    : open_links_(open_links), launch_(launch ? std::move(launch) : Launcher(launch_default)) {}

bool OpenerPlugin::handle(BuiltinCall& call) {
  if (call.command != "open_url") return false;
  const auto url = call.args.is_object() ? call.args.find("url") : call.args.end();
  if (!call.args.is_object() || url == call.args.end() || !url->is_string()) {
    call.responder.reject(
        text::json_string("invalid args `url` for command `open_url`: expected a string"));
    return true;
  }
  const std::string address = url->get<std::string>();
  // An address outside the scope is rejected with the check's own message, and nothing is
  // launched.
  if (auto in_scope = context::check_opener_url(call.permissions->opener_scope, address); !in_scope) {
    call.responder.reject(text::json_string(in_scope.error()));
    return true;
  }
  auto opened = launch_(address);
  if (opened)
    call.responder.resolve("null");
  else
    call.responder.reject(text::json_string(opened.error()));
  return true;
}

bool OpenerPlugin::open_link(const std::string& address, const context::PermissionTable& permissions) {
  // Both switches must hold: links are opened only when open_links_ was set at construction and
  // the address is in scope.
  if (!open_links_ || !context::check_opener_url(permissions.opener_scope, address)) return false;
  (void)launch_(address);
  return true;
}

}  // namespace quillbay::shell
