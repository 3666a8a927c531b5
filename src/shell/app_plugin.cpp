/*
 * Answers the "app" group's name, version and identifier commands with the stored string, written
 * as JSON text.
 */
#include "shell/builtin_plugins.hpp"
#include "text/json_writer.hpp"

namespace quillbay::shell {

bool AppPlugin::handle(BuiltinCall& call) {
  const std::string* answer = nullptr;
  if (call.command == "name")
    answer = &name_;
  else if (call.command == "version")
    answer = &version_;
  else if (call.command == "identifier")
    answer = &identifier_;
  // Any other command is declined, so the router goes on and rejects it as not available in this
  // program.
  if (!answer) return false;
  call.responder.resolve(text::json_string(*answer));
  return true;
}

}  // namespace quillbay::shell
