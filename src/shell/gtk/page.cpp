// The page's side of the window: the quillbay scheme served from the asset set, the bridge's
// script message handler, the navigation policy and the drop handling.
#include <cassert>
#include <cstring>

#include "shell/bridge.hpp"
#include "shell/gtk/native.hpp"
#include "text/json_writer.hpp"

namespace quillbay::shell {

// ---- the scheme ----------------------------------------------------------------------------

namespace {

struct ServeJob {
  gtk::Ref<WebKitURISchemeRequest> request;
  const context::AssetSet* assets = nullptr;
  std::string path;
  context::AssetResponse response;
};

// On a worker thread: decompress the entry.
void serve_in_thread(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* job = static_cast<ServeJob*>(data);
  job->response = context::serve_asset(*job->assets, job->path);
  g_task_return_boolean(task, TRUE);
}

// Back on the main thread: answer the web view.
void serve_done(GObject*, GAsyncResult* result, gpointer) {
  auto* job = static_cast<ServeJob*>(g_task_get_task_data(G_TASK(result)));
  auto& response = job->response;
  // The stream owns the decompressed bytes; no second copy is made.
  auto* body = new std::vector<std::uint8_t>(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
      body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* answer =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
  if (!response.content_type.empty()) {
    // The content type is the engine's and also a real header: without the header the page's
    // fetch sees no content-type and a Blob made from the body has an empty type.
    webkit_uri_scheme_response_set_content_type(answer, response.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", response.content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the header map
  }
  webkit_uri_scheme_request_finish_with_response(job->request.get(), answer);
  g_object_unref(answer);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_own_origin(uri ? uri : "")) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The path as it stands in the address, still percent-encoded; no query or fragment.
  std::string path;
  if (GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr)) {
    path = g_uri_get_path(parsed);
    g_uri_unref(parsed);
  }
  auto* job = new ServeJob{gtk::Ref<WebKitURISchemeRequest>::take(request),
                           static_cast<const context::AssetSet*>(data), std::move(path), {}};
  GTask* task = g_task_new(nullptr, nullptr, serve_done, nullptr);
  g_task_set_task_data(task, job, [](gpointer p) { delete static_cast<ServeJob*>(p); });
  g_task_run_in_thread(task, serve_in_thread);
  g_object_unref(task);
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, const context::AssetSet* assets) {
  webkit_web_context_register_uri_scheme(context, "quillbay", on_scheme_request,
                                         const_cast<context::AssetSet*>(assets), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "quillbay");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "quillbay");
}

// ---- the bridge ----------------------------------------------------------------------------

// The web view's reply object for one call; answers once. A call that ends without an answer
// (which no plug-in should allow) still settles the page's promise.
struct ReplySlot {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;

  void send(bool ok, std::string_view json_text) {
    if (!reply) return;
    const std::string text = encode_reply(ok, json_text);
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    release();
  }
  void release() {
    if (reply) webkit_script_message_reply_unref(std::exchange(reply, nullptr));
    if (context) g_object_unref(std::exchange(context, nullptr));
  }
  ~ReplySlot() {
    if (reply) send(false, text::json_string("The command ended without an answer"));
  }
};

namespace {

// Runs the calls one at a time, in arrival order, each on its own turn of the main loop.
gboolean run_next_call(gpointer data) {
  auto& native = *static_cast<App::Native*>(data);
  assert(std::this_thread::get_id() == native.main_thread);
  if (native.calls.empty()) {
    native.calls_source = 0;
    return G_SOURCE_REMOVE;
  }
  PendingCall call = std::move(native.calls.front());
  native.calls.pop_front();

  std::weak_ptr<bool> alive = native.alive;
  Responder responder([slot = call.reply, alive](bool ok, std::string json_text) {
    if (alive.expired()) return;
    slot->send(ok, json_text);
  });
  auto message = parse_bridge_message(call.text);
  if (!message) {
    responder.reject(text::json_string(message.error()));
  } else {
    native.router->route(std::move(*message), call.origin, std::move(responder));
  }
  if (!native.calls.empty()) return G_SOURCE_CONTINUE;
  native.calls_source = 0;
  return G_SOURCE_REMOVE;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto& native = *static_cast<App::Native*>(data);
  PendingCall call;
  call.reply = std::make_shared<ReplySlot>();
  call.reply->reply = webkit_script_message_reply_ref(reply);
  call.reply->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  if (jsc_value_is_string(value)) {
    gchar* text = jsc_value_to_string(value);
    call.text = text;
    g_free(text);
  }
  const char* uri = native.view ? webkit_web_view_get_uri(native.view) : nullptr;
  call.origin.window_label = native.context.windows.front().label;
  call.origin.own_origin = is_own_origin(uri ? uri : "");
  native.calls.push_back(std::move(call));
  if (native.calls_source == 0) {
    native.calls_source = g_idle_add_full(G_PRIORITY_DEFAULT, run_next_call, &native, nullptr);
  }
  return TRUE;  // answered later, through the kept reply
}

}  // namespace

void attach_bridge(App::Native& native, WebKitUserContentManager* manager) {
  const std::string_view script_text = bridge_script();
  WebKitUserScript* script = webkit_user_script_new(
      std::string(script_text).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  g_signal_connect(manager,
                   (std::string("script-message-with-reply-received::") + kBridgeHandlerName)
                       .c_str(),
                   G_CALLBACK(on_script_message), &native);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      manager, kBridgeHandlerName, nullptr);
}

// ---- navigation and drops ------------------------------------------------------------------

namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto& native = *static_cast<App::Native*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: the default
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string address = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_origin(address)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  // A link that would open a new window goes to the system's handler, within the opener's scope.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    OpenerPlugin* opener = native.opener();
    if (opener && opener->open_links() &&
        context::check_opener_url(native.context.permissions.opener_scope, address)) {
      (void)opener->open(address);
    }
  }
  return TRUE;
}

// Files dragged in from outside are taken by the shell and ignored: the page sees no drag and
// the view does not navigate to them.
bool is_outside_file_drag(GdkDragContext* drag) {
  if (gtk_drag_get_source_widget(drag)) return false;  // a drag inside the page
  for (GList* t = gdk_drag_context_list_targets(drag); t; t = t->next) {
    gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(t->data));
    const bool uris = std::strcmp(name, "text/uri-list") == 0;
    g_free(name);
    if (uris) return true;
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

gboolean after_first_paint(GdkFrameClock* clock, gpointer data);

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& native = *static_cast<App::Native*>(data);
  if (event != WEBKIT_LOAD_FINISHED || native.page_loaded) return;
  native.page_loaded = true;
  native.emit(RunEvent::PageLoaded);
  if (!native.window) return;
  // The next frame painted after the load has finished.
  GdkFrameClock* clock = gtk_widget_get_frame_clock(native.window);
  if (!clock) return;
  g_signal_connect(clock, "after-paint", G_CALLBACK(after_first_paint), &native);
  gtk_widget_queue_draw(GTK_WIDGET(native.view));
}

gboolean after_first_paint(GdkFrameClock* clock, gpointer data) {
  auto& native = *static_cast<App::Native*>(data);
  g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(after_first_paint),
                                       data);
  if (!native.first_frame_sent) {
    native.first_frame_sent = true;
    native.emit(RunEvent::FirstFrame);
  }
  return FALSE;
}

// The driver's "close window" (automation builds): closes the window like the user does.
void on_view_close(WebKitWebView*, gpointer data) {
  auto& native = *static_cast<App::Native*>(data);
  if (native.automation && native.window) native.request_close(native.exit_code);
}

}  // namespace

void attach_view_policies(App::Native& native, WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &native);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &native);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), &native);
  if (native.context.windows.front().drag_drop_enabled) {
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
  }
}

}  // namespace quillbay::shell
