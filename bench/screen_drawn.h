/* The shell benchmarks' "screen drawn" mark, shared by the program's start-up bench and its bare
 * window floor: the first frame the window paints once the page shows a given screen.
 *
 * The page is asked (a script run from the native side, so the page itself carries nothing for
 * the benchmark) to wait until an element matching `selector` is in its document, then for the
 * rendering update that paints it (requestAnimationFrame, then a task after that update) and to
 * answer. The web process sends that update to the window before the answer, so the next frame
 * the window paints after the answer is the first to show the screen: `drawn` is called at that
 * frame's after-paint, on the main thread. */
#ifndef QUILLBAY_BENCH_SCREEN_DRAWN_H
#define QUILLBAY_BENCH_SCREEN_DRAWN_H

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*BenchScreenDrawn)(gpointer data);

/* Starts watching; call it once the page has started loading (its document may already hold the
 * screen). Stops the process with a message when the script fails. */
void bench_watch_screen_drawn(GtkWidget* window, WebKitWebView* view, const char* selector,
                              BenchScreenDrawn drawn, gpointer data);

/* Prints "ready <ns>" (CLOCK_MONOTONIC in nanoseconds) on standard output and flushes it. */
void bench_print_ready(void);

#ifdef __cplusplus
}
#endif

#endif
