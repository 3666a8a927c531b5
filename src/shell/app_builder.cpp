// The parts of the builder that do not touch GTK; build() lives in the backend.
#include <string>

#include "base/exit.hpp"
#include "shell/app.hpp"

namespace quillbay::shell {

Builder::Builder() : state_(std::make_shared<ManagedState>()) {}

Builder& Builder::plugin(PluginPtr plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

void Builder::fatal_duplicate_state(const char* type_name) {
  base::exit_with_failure(std::string("state for type '") + type_name + "' is already being managed",
                          base::AtExit::run);
}

}  // namespace quillbay::shell
