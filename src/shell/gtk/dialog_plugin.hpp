// "plugin:dialog|open", "save" and "message": native dialogs that answer asynchronously (no
// nested main loop). Declared without GTK so that the program's start-up can add it.
#pragma once

#include "shell/plugin.hpp"

typedef struct _GtkWindow GtkWindow;

namespace quillbay::shell::gtk {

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
