/* See screen_drawn.h. */
#include "screen_drawn.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

typedef struct {
  GtkWidget* window;
  BenchScreenDrawn drawn;
  gpointer data;
} Watch;

/* Resolves once `selector` matches and the rendering update that paints it has run: a rAF
 * callback runs at the start of that update, and a task queued from it runs after the update. */
static const char wait_script[] =
    "return new Promise((resolve) => {"
    "  const painted = () => requestAnimationFrame(() => setTimeout(() => resolve(true), 0));"
    "  if (document.querySelector(selector) !== null) { painted(); return; }"
    "  const observer = new MutationObserver(() => {"
    "    if (document.querySelector(selector) === null) return;"
    "    observer.disconnect();"
    "    painted();"
    "  });"
    "  observer.observe(document, { childList: true, subtree: true, attributes: true });"
    "});";

/* Seconds and nanoseconds are joined into one count, widened to long long before the multiply; for
   example 12 s and 5 ns print "ready 12000000005". */
void bench_print_ready(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  printf("ready %lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
  fflush(stdout);
}

static void after_paint(GdkFrameClock* clock, gpointer data) {
  Watch* watch = data;
  /* Disconnecting first makes `drawn` run only once, at the first after-paint after the answer;
     the watch is freed only after `drawn` returns. */
  g_signal_handlers_disconnect_by_func(clock, (gpointer)after_paint, data);
  watch->drawn(watch->data);
  g_free(watch);
}

static void on_answer(GObject* view, GAsyncResult* result, gpointer data) {
  Watch* watch = data;
  GError* error = NULL;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  /* A script that fails or rejects gives NULL with `error` set, and the process ends with status
     3. */
  if (value == NULL) {
    fprintf(stderr, "screen-drawn watch failed: %s\n", error->message);
    exit(3);
  }
  g_object_unref(value);
  /* The update that paints the screen reaches the window before this answer, so the next
     after-paint of the window's clock is the frame that shows it; the queued draw makes sure such
     a frame comes. */
  GdkFrameClock* clock = gtk_widget_get_frame_clock(watch->window);
  g_signal_connect(clock, "after-paint", G_CALLBACK(after_paint), watch);
  gtk_widget_queue_draw(watch->window);
}

void bench_watch_screen_drawn(GtkWidget* window, WebKitWebView* view, const char* selector,
                              BenchScreenDrawn drawn, gpointer data) {
  Watch* watch = g_new0(Watch, 1);
  watch->window = window;
  watch->drawn = drawn;
  watch->data = data;
  GVariantDict arguments;
  g_variant_dict_init(&arguments, NULL);
  /* The selector is passed as a named argument, which the script reads as the variable `selector`,
     so it is never quoted into the script's text. */
  g_variant_dict_insert(&arguments, "selector", "s", selector);
  webkit_web_view_call_async_javascript_function(view, wait_script, -1, g_variant_dict_end(&arguments),
                                                 NULL, NULL, NULL, on_answer, watch);
}
