// The program's own start-up, ended at its first frame: everything `run` does (context thread,
// plug-ins, window, page from the embedded assets, set-up hook with config.json and the
// sidecar's start). At the first frame painted after the page has loaded, or with --drawn at the
// first frame that shows the screen matching SELECTOR (see screen_drawn.h), it prints
// "ready <ns>", the monotonic clock (CLOCK_MONOTONIC) in nanoseconds, then exits through the same
// path as closing the window, or with --stay keeps running.
//
//   bench_shell_startup [--stay] [--drawn SELECTOR]
#include <gtk/gtk.h>

#include <cstdio>
#include <string_view>

#include "screen_drawn.h"
#include "startup/startup.hpp"

namespace {

struct Options {
  bool stay = false;
  const char* drawn = nullptr;
};

struct Ready {
  Options options;
  quillbay::shell::AppHandle handle;
};

void ready(gpointer data) {
  const auto& at = *static_cast<Ready*>(data);
  bench_print_ready();
  if (!at.options.stay) at.handle.exit(0);
}

// The program's one window and its web view (the window's only child).
GtkWidget* program_window() {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* item = windows; item != nullptr && found == nullptr; item = item->next)
    if (gtk_widget_get_visible(GTK_WIDGET(item->data)) &&
        WEBKIT_IS_WEB_VIEW(gtk_bin_get_child(GTK_BIN(item->data))))
      found = GTK_WIDGET(item->data);
  g_list_free(windows);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--stay") {
      options.stay = true;
    } else if (arg == "--drawn" && i + 1 < argc) {
      options.drawn = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--stay] [--drawn SELECTOR]\n", argv[0]);
      return 2;
    }
  }
  static Ready at{options, {}};
  quillbay::shell::App app = quillbay::startup::build_application();
  app.run([](const quillbay::shell::AppHandle& handle, quillbay::shell::RunEvent event) {
    quillbay::startup::on_run_event(handle, event);
    at.handle = handle;
    if (at.options.drawn != nullptr && event == quillbay::shell::RunEvent::PageLoaded) {
      GtkWidget* window = program_window();
      if (window == nullptr) {
        std::fprintf(stderr, "no window with a web view at the page's load\n");
        handle.exit(3);
        return;
      }
      bench_watch_screen_drawn(window, WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window))),
                               at.options.drawn, ready, &at);
    } else if (at.options.drawn == nullptr && event == quillbay::shell::RunEvent::FirstFrame) {
      ready(&at);
    }
  });
}
