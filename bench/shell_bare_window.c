/* The floor of the shell's benchmarks: a bare WebKitGTK window of the program's size, with none
 * of the program's own code. At the first frame painted after its page has loaded (the moment
 * the program reports as its first frame), or with --drawn at the first frame that shows a given
 * screen, it prints "ready <ns>", the monotonic clock (CLOCK_MONOTONIC) in nanoseconds, and ends,
 * or with --stay keeps running.
 *
 *   bench_shell_bare_window [--stay] [--like-program] [--page DIR [--answers FILE]] [--bridge]
 *                           [--drawn SELECTOR] [--automation]
 *
 *   --like-program  the engine settings the program chooses for itself (no GPU compositing, the
 *                   document-viewer cache model, no windows opened by scripts, no developer
 *                   tools), so that a comparison shows what the program adds rather than what
 *                   those settings save; without it WebKit's defaults
 *   --page DIR      shows the page in DIR (index.html and its files) at the program's own address
 *                   (quillbay://localhost/index.html), read from disk, with no native bridge:
 *                   the program's built page without the program; without it a one-line page
 *   --answers FILE  with --page: window.__QUILLBAY__.invoke(cmd, args), the program's bridge as the
 *                   page calls it, posts the call as JSON text to the handler of --bridge (which
 *                   answers at once) and resolves with the member `cmd` of the JSON object in
 *                   FILE (null when it has none): the page answers its start-up calls and shows
 *                   the screen the program shows for the same answers
 *   --bridge        a native handler "bare" that answers every message at once with "1null" (a
 *                   successful null, as the program encodes answers), and window.__BARE__.invoke
 *                   (cmd, args) that posts the call as JSON text and gives the parsed answer
 *   --drawn SELECTOR  ready at the first frame painted once the page holds an element matching
 *                   SELECTOR (see screen_drawn.h), instead of the first frame after the load
 *   --automation    as WebKitWebDriver starts a browser: the window may be driven by it
 */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <webkit2/webkit2.h>

#include "screen_drawn.h"

static gboolean stay = FALSE;
static WebKitWebView* the_view = NULL;
static const char* drawn_selector = NULL;

static void ready(gpointer data) {
  (void)data;
  bench_print_ready();
  if (!stay) gtk_main_quit();
}

static gboolean after_paint(GdkFrameClock* clock, gpointer data) {
  g_signal_handlers_disconnect_by_func(clock, (gpointer)after_paint, data);
  ready(NULL);
  return FALSE;
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer window) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handlers_disconnect_by_func(view, (gpointer)on_load_changed, window);
  if (drawn_selector != NULL) {
    bench_watch_screen_drawn(GTK_WIDGET(window), view, drawn_selector, ready, NULL);
    return;
  }
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window));
  g_signal_connect(clock, "after-paint", G_CALLBACK(after_paint), NULL);
  gtk_widget_queue_draw(GTK_WIDGET(view));
}

/* ---- --page: files of a folder under the program's own address ---- */

static const char* content_type_of(const char* path) {
  static const struct {
    const char* suffix;
    const char* type;
  } types[] = {{".html", "text/html"},    {".js", "text/javascript"}, {".css", "text/css"},
               {".svg", "image/svg+xml"}, {".png", "image/png"},      {".json", "application/json"},
               {".ico", "image/x-icon"},  {".woff2", "font/woff2"}};
  const size_t length = strlen(path);
  for (size_t i = 0; i < G_N_ELEMENTS(types); ++i) {
    const size_t n = strlen(types[i].suffix);
    if (length >= n && strcmp(path + length - n, types[i].suffix) == 0) return types[i].type;
  }
  return "application/octet-stream";
}

static void on_page_request(WebKitURISchemeRequest* request, gpointer folder) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (path == NULL || *path == '\0' || strcmp(path, "/") == 0) path = "/index.html";
  gchar* file = NULL;
  gchar* bytes = NULL;
  gsize size = 0;
  GError* error = NULL;
  if (strstr(path, "..") == NULL) file = g_build_filename((const char*)folder, path, NULL);
  if (file == NULL || !g_file_get_contents(file, &bytes, &size, &error)) {
    if (error == NULL) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    g_free(file);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes, (gssize)size, g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, (gint64)size);
  webkit_uri_scheme_response_set_content_type(response, content_type_of(path));
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_free(file);
}

/* ---- --bridge: a handler that answers at once ---- */

static const char bridge_script[] =
    "window.__BARE__ = Object.freeze({ invoke(cmd, args) {"
    "  const text = JSON.stringify({ cmd: String(cmd), payload: args === undefined ? {} : args });"
    "  return window.webkit.messageHandlers.bare.postMessage(text)"
    "    .then((reply) => JSON.parse(String(reply).slice(1)));"
    "} });";

/* --answers: the program's bridge object over the same handler; `answers` is placed before it. */
static const char answering_bridge_script[] =
    "window.__QUILLBAY__ = Object.freeze({ invoke(cmd, args) {"
    "  const text = JSON.stringify({ cmd: String(cmd), payload: args === undefined ? {} : args });"
    "  return window.webkit.messageHandlers.bare.postMessage(text).then(() =>"
    "    Object.prototype.hasOwnProperty.call(answers, cmd) ? answers[cmd] : null);"
    "} });";

static gboolean on_bare_message(WebKitUserContentManager* manager, JSCValue* value,
                                WebKitScriptMessageReply* reply, gpointer data) {
  (void)manager;
  (void)data;
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "1null");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

/* ---- --automation ---- */

static WebKitWebView* on_automation_create_view(WebKitAutomationSession* session, gpointer data) {
  (void)session;
  (void)data;
  return the_view;
}

static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session,
                                  gpointer data) {
  (void)context;
  (void)data;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Bare");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), NULL);
}

int main(int argc, char** argv) {
  gboolean like_program = FALSE, bridge = FALSE, automation = FALSE;
  const char* page = NULL;
  const char* answers_file = NULL;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--stay") == 0) {
      stay = TRUE;
    } else if (strcmp(argv[i], "--like-program") == 0) {
      like_program = TRUE;
    } else if (strcmp(argv[i], "--bridge") == 0) {
      bridge = TRUE;
    } else if (strcmp(argv[i], "--automation") == 0) {
      automation = TRUE;
    } else if (strcmp(argv[i], "--page") == 0 && i + 1 < argc) {
      page = argv[++i];
    } else if (strcmp(argv[i], "--answers") == 0 && i + 1 < argc) {
      answers_file = argv[++i];
    } else if (strcmp(argv[i], "--drawn") == 0 && i + 1 < argc) {
      drawn_selector = argv[++i];
    } else {
      fprintf(stderr,
              "usage: %s [--stay] [--like-program] [--page DIR [--answers FILE]] [--bridge] "
              "[--drawn SELECTOR] [--automation]\n",
              argv[0]);
      return 2;
    }
  }
  gchar* answering_script = NULL;
  if (answers_file != NULL) {
    gchar* answers = NULL;
    GError* error = NULL;
    if (page == NULL || !g_file_get_contents(answers_file, &answers, NULL, &error)) {
      fprintf(stderr, "--answers needs --page and a readable file: %s\n",
              error != NULL ? error->message : "no --page");
      return 2;
    }
    answering_script =
        g_strconcat("(() => { const answers = ", answers, ";\n", answering_bridge_script, "})();", NULL);
    g_free(answers);
  }
  gtk_init(NULL, NULL);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 1000, 700);

  WebKitWebContext* context = webkit_web_context_new();
  if (page != NULL) {
    webkit_web_context_register_uri_scheme(context, "quillbay", on_page_request, (gpointer)page, NULL);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "quillbay");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "quillbay");
  }
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), NULL);
  }
  WebKitSettings* settings = webkit_settings_new();
  if (like_program) {
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  if (bridge || answering_script != NULL) {
    WebKitUserScript* script = webkit_user_script_new(
        answering_script != NULL ? answering_script : bridge_script,
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
    g_signal_connect(manager, "script-message-with-reply-received::bare", G_CALLBACK(on_bare_message),
                     NULL);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bare", NULL);
  }
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", manager, "settings", settings,
                                            "is-controlled-by-automation", automation, NULL));
  g_object_unref(manager);
  g_object_unref(settings);
  the_view = WEBKIT_WEB_VIEW(view);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), window);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  if (page != NULL)
    webkit_web_view_load_uri(the_view, "quillbay://localhost/index.html");
  else
    webkit_web_view_load_html(the_view, "<p>Quillbay</p>", "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  g_free(answering_script);
  return 0;
}
