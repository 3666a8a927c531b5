// The bridge's script message handler: the page's calls, queued and run one at a time on the
// main loop, and their answers through the web view's reply objects.
//
// No JavaScriptCore object is kept past the handler. WebKit hands each message over as a value
// of a JavaScriptCore context of its own, which it drops ten seconds after its last use and
// replaces when the next message or reply needs one; a reply value, whatever context it was
// made in, is serialised under the context that is current when the reply is sent. A value
// made for an answer that comes later (a file dialog left open, a slow command) in the context
// the message came in would, after a quiet spell, belong to a context that WebKit had dropped,
// and be handled under the engine of another one: the program crashed when the dropped
// context's engine was torn down, at such an answer or a few later. A context of the program's
// own would fail the same way. So the handler takes the call's text out of the message and
// keeps only the reply object, and the answer goes back as the reply's text outcome, a plain
// string with no JavaScriptCore value; the injected script reads the answer from that text.
#include <cassert>

#include "shell/bridge.hpp"
#include "shell/gtk/native.hpp"
#include "text/json_writer.hpp"

namespace quillbay::shell {

// The web view's reply object for one call; answers once. A call that ends without an answer
// (which no plug-in should allow) still settles the page's promise.
// Used on the main thread only (see MainThreadReply).
struct ReplySlot {
  gtk::Ref<WebKitScriptMessageReply> reply;

  ReplySlot() = default;
  // A copy would answer a second time.
  ReplySlot(const ReplySlot&) = delete;
  ReplySlot& operator=(const ReplySlot&) = delete;

  void send(bool ok, std::string_view json_text) {
    if (!reply) return;
    const std::string text = encode_reply(ok, json_text);
    webkit_script_message_reply_return_error_message(reply.get(), text.c_str());
    reply = {};
  }
  ~ReplySlot() {
    if (reply) send(false, text::json_string("The command ended without an answer"));
  }
};

namespace {

// A call's reply slot as its responder holds it. The web view's objects belong to the main
// thread: a responder that answers on another thread posts the answer to the main loop, and one
// dropped on another thread posts the release of its hold there, so that the slot's last
// release (which answers an unanswered call) happens on the main thread too.
class MainThreadReply {
 public:
  MainThreadReply(std::shared_ptr<ReplySlot> slot, std::thread::id main_thread)
      : slot_(std::move(slot)), main_thread_(main_thread) {}
  MainThreadReply(const MainThreadReply&) = default;
  MainThreadReply(MainThreadReply&&) noexcept = default;
  MainThreadReply& operator=(const MainThreadReply&) = delete;
  MainThreadReply& operator=(MainThreadReply&&) = delete;
  ~MainThreadReply() {
    if (slot_ && std::this_thread::get_id() != main_thread_) {
      post_to_main([slot = std::move(slot_)] {});
    }
  }

  void send(bool ok, std::string json_text) const {
    if (std::this_thread::get_id() == main_thread_) {
      slot_->send(ok, json_text);
      return;
    }
    post_to_main([slot = slot_, ok, text = std::move(json_text)] { slot->send(ok, text); });
  }

 private:
  std::shared_ptr<ReplySlot> slot_;
  std::thread::id main_thread_;
};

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

  Responder responder([reply = MainThreadReply(call.reply, native.main_thread)](
                          bool ok, std::string json_text) { reply.send(ok, std::move(json_text)); });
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

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto& native = *static_cast<App::Native*>(data);
  PendingCall call;
  call.reply = std::make_shared<ReplySlot>();
  call.reply->reply = gtk::Ref<WebKitScriptMessageReply>::take(reply);
  // The value is WebKit's and valid during this handler only: its text is all the call needs.
  if (jsc_value_is_string(value)) call.text = gtk::String::adopt(jsc_value_to_string(value)).get();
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
  const auto script = gtk::Ref<WebKitUserScript>::adopt(
      webkit_user_script_new(std::string(script_text).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(manager, script.get());
  gtk::connect(manager,
               (std::string("script-message-with-reply-received::") + kBridgeHandlerName).c_str(),
               on_script_message, &native);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeHandlerName,
                                                                         nullptr);
}

}  // namespace quillbay::shell
