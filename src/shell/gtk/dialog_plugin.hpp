// "plugin:dialog|open", "save" and "message": native dialogs that answer asynchronously (no
// nested main loop). Declared without GTK so that the program's start-up can add it.
#pragma once

#include <string>
#include <string_view>

#include "shell/plugin.hpp"

namespace quillbay::shell {

// The file-name pattern of one filter extension, matching it in any letter case:
// "wav" -> "*.[wW][aA][vV]" (GTK's patterns are case-sensitive); "*" matches every file.
std::string extension_pattern(std::string_view extension);

class DialogPlugin : public Plugin {
 public:
  std::string_view group() const override { return "dialog"; }
  // The dialogs belong to the application's window (AppHandle::native_window).
  bool handle(BuiltinCall& call) override;
};

}  // namespace quillbay::shell
