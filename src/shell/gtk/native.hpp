// The WebKitGTK application behind shell::App: private to src/shell/gtk/.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "shell/app.hpp"
#include "shell/builtin_plugins.hpp"
#include "shell/glib/gobject.hpp"

namespace quillbay::shell {

namespace glib {
// WebKit's counted boxed types, owned like the GLib ones (shell/glib/gobject.hpp).
template <>
struct Ownership<WebKitScriptMessageReply>
    : CountedBy<webkit_script_message_reply_unref, webkit_script_message_reply_ref> {};
template <>
struct Ownership<WebKitUserScript> : CountedBy<webkit_user_script_unref, webkit_user_script_ref> {};
template <>
struct Ownership<WebKitApplicationInfo>
    : CountedBy<webkit_application_info_unref, webkit_application_info_ref> {};
}  // namespace glib

namespace gtk {
// The backend names the GLib owners as its own (gtk::Ref, gtk::connect).
using glib::connect;
using glib::Error;
using glib::Ref;
using glib::String;
}  // namespace gtk

// The window behind AppHandle::native_window: only code that sees this definition (the backend)
// can ask for it.
struct NativeWindowType {
  using Window = GtkWindow;
};

// One call from the page waiting for its turn on the main loop.
struct PendingCall {
  std::string text;
  CallOrigin origin;
  std::shared_ptr<struct ReplySlot> reply;
};

struct App::Native {
  context::AppContext context;
  std::shared_ptr<ManagedState> state;
  std::unique_ptr<CallRouter> router;
  SetupHook setup;
  RunEventCallback callback;
  AppHandle handle;
  App* self = nullptr;  // the application running this loop
  std::thread::id main_thread;
  bool automation = false;

  gtk::Ref<WebKitWebContext> web_context;
  GtkWidget* window = nullptr;     // owned by GTK while shown
  WebKitWebView* view = nullptr;   // child of `window`
  gtk::Ref<GMainLoop> loop;

  std::deque<PendingCall> calls;
  guint calls_source = 0;

  // The view has set out to load the window's page; from then on it goes nowhere else.
  bool page_requested = false;
  bool page_loaded = false;
  bool first_frame_sent = false;
  bool exiting = false;
  bool closing = false;     // the page has been asked to finish before the program ends
  guint close_timer = 0;    // ends that wait when the page does not answer in time
  int exit_code = 0;

  void emit(RunEvent event) {
    if (callback) callback(handle, event);
  }
  void create_window(const context::WindowDefinition& definition);
  void request_exit(int code);
  // The user's or the system's request to end (window closed, SIGTERM, SIGINT): the page first
  // gets a bounded time to finish its work (see exit_request_script), then request_exit follows.
  void request_close(int code);
  void finish_close();
  // The page's web process ended without being asked to: the program ends (see page_close.cpp).
  void page_gone();
};

// Runs `fn` on a later turn of the main loop; callable from any thread. Nothing runs once the
// loop has ended.
void post_to_main(std::function<void()> fn);

// Registers the page's scheme on `context` (serving `assets`); before any view exists
// (page_scheme.cpp).
void register_page_scheme(WebKitWebContext* context, const context::AssetSet* assets);

// Each of these wires one concern of the page onto the main web view (or its content manager),
// in the file of the same name:
// the bridge's script message handler (page_bridge.cpp),
void attach_bridge(App::Native& native, WebKitUserContentManager* manager);
// the navigation policy, the new-window links and the context menu (page_navigation.cpp),
void attach_navigation_policy(App::Native& native, WebKitWebView* view);
// PageLoaded and FirstFrame (page_first_paint.cpp),
void attach_first_paint(App::Native& native, WebKitWebView* view);
// the driver's "close window" in automation builds, which asks the page first, and the end of the
// page's web process (page_close.cpp),
void attach_close_request(App::Native& native, WebKitWebView* view);
// the refusal of files dragged in from outside, when the window enables drag and drop
// (page_drop.cpp).
void attach_drop_handling(App::Native& native, WebKitWebView* view);

}  // namespace quillbay::shell
