// The page's load and its first paint: PageLoaded when the load has finished, FirstFrame after
// the next frame painted.
#include "shell/gtk/native.hpp"

namespace quillbay::shell {

namespace {

void after_first_paint(GdkFrameClock* clock, gpointer data);

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& native = *static_cast<App::Native*>(data);
  if (event != WEBKIT_LOAD_FINISHED || native.page_loaded) return;
  native.page_loaded = true;
  native.emit(RunEvent::PageLoaded);
  if (!native.window) return;
  // The next frame painted after the load has finished.
  GdkFrameClock* clock = gtk_widget_get_frame_clock(native.window);
  if (!clock) return;
  gtk::connect(clock, "after-paint", after_first_paint, &native);
  gtk_widget_queue_draw(GTK_WIDGET(native.view));
}

void after_first_paint(GdkFrameClock* clock, gpointer data) {
  auto& native = *static_cast<App::Native*>(data);
  g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(after_first_paint), data);
  if (!native.first_frame_sent) {
    native.first_frame_sent = true;
    native.emit(RunEvent::FirstFrame);
  }
}

}  // namespace

void attach_first_paint(App::Native& native, WebKitWebView* view) {
  gtk::connect(view, "load-changed", on_load_changed, &native);
}

}  // namespace quillbay::shell
