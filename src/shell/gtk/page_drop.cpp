// Drag and drop: files dragged in from outside the window are refused.
#include <cstring>

#include "shell/gtk/native.hpp"

namespace quillbay::shell {

namespace {

// Files dragged in from outside are taken by the shell and ignored: the page sees no drag and
// the view does not navigate to them.
bool is_outside_file_drag(GdkDragContext* drag) {
  if (gtk_drag_get_source_widget(drag)) return false;  // a drag inside the page
  for (GList* t = gdk_drag_context_list_targets(drag); t; t = t->next) {
    const auto name = gtk::String::adopt(gdk_atom_name(GDK_POINTER_TO_ATOM(t->data)));
    if (std::strcmp(name.get(), "text/uri-list") == 0) return true;
  }
  return false;
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext* drag, gint, gint, guint time, gpointer) {
  if (!is_outside_file_drag(drag)) return FALSE;
  gdk_drag_status(drag, static_cast<GdkDragAction>(0), time);
  return TRUE;
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* drag, gint, gint, guint time, gpointer) {
  if (!is_outside_file_drag(drag)) return FALSE;
  gtk_drag_finish(drag, FALSE, FALSE, time);
  return TRUE;
}

}  // namespace

void attach_drop_handling(App::Native& native, WebKitWebView* view) {
  if (native.context.windows.front().drag_drop_enabled) {
    gtk::connect(GTK_WIDGET(view), "drag-motion", on_drag_motion, nullptr);
    gtk::connect(GTK_WIDGET(view), "drag-drop", on_drag_drop, nullptr);
  }
}

}  // namespace quillbay::shell
