// The hand-over to the page when the program is asked to end: the page runs the exit request
// script and gets a bounded time to finish its work before the window goes. And the end of the
// program when the page itself is gone.
#include <cstdio>

#include "base/exit.hpp"
#include "shell/bridge.hpp"
#include "shell/gtk/native.hpp"

namespace quillbay::shell {

namespace {

// How long the page may take, once the program is asked to end, to finish what must not be lost
// (a live recording stopped and stored): then the program ends anyway.
constexpr guint kPageCloseWaitMs = 5000;

void on_page_close_done(GObject* source, GAsyncResult* result, gpointer data) {
  // A page without the handler, or gone, answers with an error: nothing to wait for either way.
  gtk::Error error;
  gtk::Ref<JSCValue>::adopt(webkit_web_view_call_async_javascript_function_finish(
      WEBKIT_WEB_VIEW(source), result, error.out()));
  static_cast<App::Native*>(data)->finish_close();
}

gboolean on_page_close_timeout(gpointer data) {
  auto& native = *static_cast<App::Native*>(data);
  native.close_timer = 0;
  native.finish_close();
  return G_SOURCE_REMOVE;
}

// The driver's "close window" (automation builds): closes the window like the user does.
void on_view_close(WebKitWebView*, gpointer data) {
  auto& native = *static_cast<App::Native*>(data);
  if (native.automation && native.window) native.request_close(native.exit_code);
}

// The page's web process ended without the program asking (it crashed, or went over its memory
// limit). The page and all it held are gone with it: a live recording goes on in the sidecar, and
// neither this page nor a fresh one could show it or stop it. So the program ends, as when its
// window is closed but with the failure exit code; the sidecar is stopped with it, its
// recording.wav keeps what was recorded, and opening the session in the next run stores it.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  std::fprintf(stderr, "the page's web process ended (%s); the program ends\n",
               reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "over its memory limit");
  // Not from inside the view's own signal: ending destroys the window and the view.
  auto& native = *static_cast<App::Native*>(data);
  post_to_main([&native] { native.page_gone(); });
}

}  // namespace

void App::Native::page_gone() {
  if (exiting) return;
  exit_code = base::failure_exit_code;
  // A close that was waiting for the page ends its wait now; otherwise the program ends here.
  if (closing) {
    finish_close();
  } else {
    request_exit(exit_code);
  }
}

void App::Native::request_close(int code) {
  // Further requests while the page finishes (a second signal, another close) change nothing:
  // the wait is bounded.
  if (closing || exiting) return;
  exit_code = code;
  if (!view) {
    request_exit(code);
    return;
  }
  closing = true;
  close_timer = g_timeout_add(kPageCloseWaitMs, on_page_close_timeout, this);
  const std::string_view body = exit_request_script();
  webkit_web_view_call_async_javascript_function(view, body.data(), static_cast<gssize>(body.size()),
                                                 nullptr, nullptr, nullptr, nullptr, on_page_close_done,
                                                 this);
}

void App::Native::finish_close() {
  // The page's answer and the time limit both end up here; the first one ends the wait.
  if (!closing) return;
  closing = false;
  if (close_timer != 0) {
    g_source_remove(close_timer);
    close_timer = 0;
  }
  request_exit(exit_code);
}

void attach_close_request(App::Native& native, WebKitWebView* view) {
  gtk::connect(view, "close", on_view_close, &native);
  gtk::connect(view, "web-process-terminated", on_web_process_terminated, &native);
}

}  // namespace quillbay::shell
