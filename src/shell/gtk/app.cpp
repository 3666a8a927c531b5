// The application: building it (display, web context, page scheme), the first turn of the loop
// (window, set-up hook, ready), the exit path and the end of the process.
#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "base/exit.hpp"
#include "base/result.hpp"
#include "files/files.hpp"
#include "shell/gtk/native.hpp"

namespace quillbay::shell {

namespace {

#ifdef QUILLBAY_AUTOMATION
// WebKitWebDriver starts the program with "--automation". The shipped build reads no arguments.
bool started_for_automation() {
  // A command line longer than this is not one the driver gives.
  constexpr std::size_t command_line_cap = 1 << 20;
  const Result<std::string, int> read = files::read_whole_file("/proc/self/cmdline", command_line_cap);
  if (!read) return false;
  const std::string& all = *read;
  std::size_t start = all.find('\0');  // skip the program's own name
  while (start != std::string::npos && start + 1 < all.size()) {
    const std::size_t end = all.find('\0', start + 1);
    if (all.compare(start + 1, end - start - 1, "--automation") == 0) return true;
    start = end;
  }
  return false;
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  auto& native = *static_cast<App::Native*>(data);
  return native.view;  // created controlled by automation; the session drives the main window
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto& native = *static_cast<App::Native*>(data);
  const auto info = gtk::Ref<WebKitApplicationInfo>::adopt(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), native.context.product_name.c_str());
  webkit_application_info_set_version(info.get(), 0, 1, 0);
  webkit_automation_session_set_application_info(session, info.get());
  gtk::connect(session, "create-web-view", on_automation_create_view, &native);
}
#endif

gboolean on_exit_signal(gpointer data) {
  static_cast<App::Native*>(data)->request_close(0);
  return G_SOURCE_CONTINUE;
}

// The window manager's close: the window stays until the page has finished.
gboolean on_window_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto& native = *static_cast<App::Native*>(data);
  native.request_close(native.exit_code);
  return TRUE;
}

void on_window_destroy(GtkWidget*, gpointer data) {
  auto& native = *static_cast<App::Native*>(data);
  native.window = nullptr;
  native.view = nullptr;
  native.request_exit(native.exit_code);
}

gboolean first_turn(gpointer data) {
  auto& native = *static_cast<App::Native*>(data);
  for (const auto& definition : native.context.windows) {
    if (definition.create_at_startup) native.create_window(definition);
  }
  if (native.setup) {
    auto outcome = native.setup(*native.self);
    if (!outcome) {
      // Ends at once: the engine's threads are running.
      base::exit_with_failure("error while running the set-up hook: " + outcome.error(),
                              base::AtExit::skip);
    }
  }
  native.emit(RunEvent::Ready);
  return G_SOURCE_REMOVE;
}

}  // namespace

void post_to_main(std::function<void()> fn) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void App::Native::create_window(const context::WindowDefinition& definition) {
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), definition.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(win), static_cast<int>(definition.width),
                              static_cast<int>(definition.height));
  gtk_window_set_resizable(GTK_WINDOW(win), definition.resizable);
  gtk_window_set_decorated(GTK_WINDOW(win), definition.decorations);
  gtk_window_set_deletable(GTK_WINDOW(win), definition.closable);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win), definition.skip_taskbar);
  gtk_window_set_keep_above(GTK_WINDOW(win), definition.always_on_top);
  gtk_window_set_accept_focus(GTK_WINDOW(win), definition.focusable);
  gtk_window_set_focus_on_map(GTK_WINDOW(win), definition.focus);
  const auto& icon = context.default_window_icon;
  if (icon.width > 0 && icon.rgba.size() >= std::size_t{icon.width} * icon.height * 4) {
    // The pixels are constant data that outlive the window: no copy, no destroy function.
    const auto pixbuf = gtk::Ref<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(
        icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
        static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr));
    gtk_window_set_icon(GTK_WINDOW(win), pixbuf.get());
  }

  const auto manager = gtk::Ref<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  attach_bridge(*this, manager.get());
  const auto settings = gtk::Ref<WebKitSettings>::adopt(webkit_settings_new());
  webkit_settings_set_enable_javascript(settings.get(), definition.javascript_enabled);
  webkit_settings_set_enable_developer_extras(settings.get(), definition.devtools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  // The page is forms, lists and one audio player: painting it on the CPU is plenty. With GPU
  // compositing the web process sets up GL and compiles a shader program for each kind of
  // drawing (blurred shadows, gradients, text); on a machine without a GPU driver that runs
  // through Mesa's llvmpipe and LLVM and costs over 100 MiB. Audio playback does not depend on it.
  webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* view_widget = GTK_WIDGET(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", web_context.get(), "user-content-manager", manager.get(),
      "settings", settings.get(), "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  view = WEBKIT_WEB_VIEW(view_widget);
  attach_navigation_policy(*this, view);
  attach_first_paint(*this, view);
  attach_close_request(*this, view);
  attach_drop_handling(*this, view);
  gtk_container_add(GTK_CONTAINER(win), view_widget);
  window = win;
  gtk::connect(win, "delete-event", on_window_delete, this);
  gtk::connect(win, "destroy", on_window_destroy, this);

  const std::string url = std::string(kOwnOrigin) + "/" + definition.url;
  webkit_web_view_load_uri(view, url.c_str());
  if (definition.visible) {
    gtk_widget_show_all(win);
    if (definition.focus) gtk_window_present(GTK_WINDOW(win));
  }
}

void App::Native::request_exit(int code) {
  // Closing the last window and the exit signals end up here; the window goes first, so that
  // its destruction (which comes back here) is the one exit request.
  if (window) {
    exit_code = code;
    gtk_widget_destroy(window);
    return;
  }
  exit_code = code;
  emit(RunEvent::ExitRequested);  // never prevented
  if (exiting) return;
  exiting = true;
  emit(RunEvent::Exit);
  if (loop) g_main_loop_quit(loop.get());
}

// ---- builder and application ---------------------------------------------------------------

Result<App> Builder::build(context::AppContext context) {
  if (context.windows.empty()) return std::unexpected("the application context defines no window");
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the display");

  auto native = std::make_unique<App::Native>();
  native->main_thread = std::this_thread::get_id();
  native->state = state_;
  native->setup = std::move(setup_);
#ifdef QUILLBAY_AUTOMATION
  native->automation = started_for_automation();
#endif
  App::Native* raw = native.get();
  native->handle = AppHandle(
      context.identifier, state_,
      [raw](int code) {
        if (std::this_thread::get_id() == raw->main_thread) {
          raw->request_exit(code);
          return;
        }
        // From another thread: the exit request runs on the main loop like every other one.
        post_to_main([raw, code] { raw->request_exit(code); });
      },
      [raw]() -> void* {
        NativeWindowType::Window* window = raw->window ? GTK_WINDOW(raw->window) : nullptr;
        return window;
      });

  std::vector<PluginPtr> plugins = std::move(plugins_);
  plugins.push_back(
      std::make_unique<AppPlugin>(context.product_name, context.version, context.identifier));
  native->router =
      std::make_unique<CallRouter>(context.permissions, std::move(plugins), std::move(handler_),
                                   native->handle, context.windows.front().label);
  native->context = std::move(context);

  // The scheme is registered before any web view exists.
  native->web_context = gtk::Ref<WebKitWebContext>::adopt(webkit_web_context_new());
  register_page_scheme(native->web_context.get(), &native->context.assets);
  // One window with one page that never navigates: no back/forward page cache and the smallest
  // memory cache.
  webkit_web_context_set_cache_model(native->web_context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
#ifdef QUILLBAY_AUTOMATION
  if (native->automation) {
    webkit_web_context_set_automation_allowed(native->web_context.get(), TRUE);
    gtk::connect(native->web_context.get(), "automation-started", on_automation_started, raw);
  }
#endif
  return App(std::move(native));
}

App::App(std::unique_ptr<Native> native) : native_(std::move(native)) {}
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;
App::~App() = default;

AppHandle App::handle() const { return native_->handle; }

void App::run(RunEventCallback callback) {
  Native& native = *native_;
  native.callback = std::move(callback);
  native.self = this;
  native.loop = gtk::Ref<GMainLoop>::adopt(g_main_loop_new(nullptr, FALSE));
  g_unix_signal_add(SIGINT, on_exit_signal, &native);
  g_unix_signal_add(SIGTERM, on_exit_signal, &native);
  g_idle_add_full(G_PRIORITY_HIGH, first_turn, &native, nullptr);
  g_main_loop_run(native.loop.get());
  native.loop = {};
  const int code = native.exit_code;
  std::fflush(stdout);
  std::fflush(stderr);
  // The web processes notice the closed connection and end by themselves; static destructors of
  // the libraries are not run while their threads may still be busy. A sanitized build checks
  // for leaks first, which a plain _Exit would skip.
  base::end_now(code);
}

}  // namespace quillbay::shell
