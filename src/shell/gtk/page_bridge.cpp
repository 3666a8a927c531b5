// The bridge's script message handler: the page's calls, queued and run one at a time on the
// main loop, and their answers through the web view's reply objects.
#include <cassert>

#include "shell/bridge.hpp"
#include "shell/gtk/native.hpp"
#include "text/json_writer.hpp"

namespace quillbay::shell {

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

}  // namespace quillbay::shell
