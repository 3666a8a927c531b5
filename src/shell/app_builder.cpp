// The parts of the builder that do not touch GTK; build() lives in the backend.
#include <cstdio>
#include <cstdlib>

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
  std::fprintf(stderr, "state for type '%s' is already being managed\n", type_name);
  std::exit(101);
}

}  // namespace quillbay::shell
