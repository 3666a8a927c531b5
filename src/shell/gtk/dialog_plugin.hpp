// "plugin:dialog|open", "save" and "message": native dialogs that answer asynchronously (no
// nested main loop). Declared without GTK so that the program's start-up can add it.
#pragma once

#include <string>
#include <string_view>

#include "shell/plugin.hpp"

typedef struct _GtkWindow GtkWindow;

namespace quillbay::shell::gtk {

// The file-name pattern of one filter extension, matching it in any letter case:
// "wav" -> "*.[wW][aA][vV]" (GTK's patterns are case-sensitive); "*" matches every file.
std::string extension_pattern(std::string_view extension);

class DialogPlugin : public Plugin {
 public:
  std::string_view group() const override { return "dialog"; }
  bool handle(BuiltinCall& call) override;

  // The window the dialogs belong to; set by the shell when it creates the window.
  void set_parent(GtkWindow* window) { parent_ = window; }

 private:
  GtkWindow* parent_ = nullptr;
};

}  // namespace quillbay::shell::gtk
