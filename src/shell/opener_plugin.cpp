#include <gio/gio.h>

#include "shell/builtin_plugins.hpp"
#include "text/json_writer.hpp"

namespace quillbay::shell {

namespace {

std::expected<void, std::string> launch_default(const std::string& url) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return {};
  std::string message = error ? error->message : "cannot open " + url;
  if (error) g_error_free(error);
  return std::unexpected(std::move(message));
}

}  // namespace

OpenerPlugin::OpenerPlugin(bool open_links, Launcher launch)
    : open_links_(open_links), launch_(launch ? std::move(launch) : Launcher(launch_default)) {}

bool OpenerPlugin::handle(BuiltinCall& call) {
  if (call.command != "open_url") return false;
  // The router has checked that "url" is a string inside the opener's scope.
  auto opened = launch_(call.args.at("url").get<std::string>());
  if (opened) call.responder.resolve("null");
  else call.responder.reject(text::json_string(opened.error()));
  return true;
}

}  // namespace quillbay::shell
