/* The yardstick for the shell's start-up and memory: a bare WebKitGTK window of the same size
 * loading a one-line page. It ends at the first frame painted after the load has finished
 * (the same moment the shell reports), or with --stay keeps running, printing "ready" then.
 * With --like-program it takes the two engine settings the program chooses for itself (no GPU
 * compositing, the document-viewer cache model), so that a comparison shows what the program
 * adds rather than what those settings save. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

static gboolean stay = FALSE;

static gboolean after_paint(GdkFrameClock* clock, gpointer data) {
  g_signal_handlers_disconnect_by_func(clock, (gpointer)after_paint, data);
  if (stay) {
    printf("ready\n");
    fflush(stdout);
  } else {
    gtk_main_quit();
  }
  return FALSE;
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer window) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window));
  g_signal_connect(clock, "after-paint", G_CALLBACK(after_paint), NULL);
  gtk_widget_queue_draw(GTK_WIDGET(view));
}

int main(int argc, char** argv) {
  gboolean like_program = FALSE;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--stay") == 0)
      stay = TRUE;
    else if (strcmp(argv[i], "--like-program") == 0)
      like_program = TRUE;
  }
  gtk_init(NULL, NULL);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 1000, 700);
  GtkWidget* view = webkit_web_view_new();
  if (like_program) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_web_context_set_cache_model(webkit_web_view_get_context(WEBKIT_WEB_VIEW(view)),
                                       WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), window);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<p>Quillbay</p>", "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
