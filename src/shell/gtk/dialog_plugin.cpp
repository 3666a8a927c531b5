#include "shell/gtk/dialog_plugin.hpp"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#endif

#include <cctype>
#include <memory>
#include <string>

#include "shell/gtk/native.hpp"
#include "text/json_writer.hpp"
#include "text/utf8.hpp"

namespace quillbay::shell {

namespace {

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

std::string text_member(const nlohmann::json& object, const char* key) {
  const auto* value = member(object, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

bool bool_member(const nlohmann::json& object, const char* key) {
  const auto* value = member(object, key);
  return value && value->is_boolean() && value->get<bool>();
}

void add_filters(GtkFileChooser* chooser, const nlohmann::json& options) {
  const auto* filters = member(options, "filters");
  if (!filters || !filters->is_array()) return;
  for (const auto& filter : *filters) {
    const auto* extensions = member(filter, "extensions");
    if (!extensions || !extensions->is_array()) continue;
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, text_member(filter, "name").c_str());
    for (const auto& extension : *extensions) {
      if (extension.is_string()) {
        gtk_file_filter_add_pattern(gtk_filter, extension_pattern(extension.get<std::string>()).c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
  }
}

void set_default_path(GtkFileChooser* chooser, const nlohmann::json& options, bool save) {
  const std::string path = text_member(options, "defaultPath");
  if (path.empty()) return;
  if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
  } else if (save) {
    const auto dir = gtk::String::adopt(g_path_get_dirname(path.c_str()));
    const auto base = gtk::String::adopt(g_path_get_basename(path.c_str()));
    if (g_file_test(dir.get(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, dir.get());
    }
    gtk_file_chooser_set_current_name(chooser, base.get());
  } else {
    gtk_file_chooser_set_filename(chooser, path.c_str());
  }
}

// A file name as the page sees it: bytes that are not UTF-8 become U+FFFD.
std::string path_json(const char* filename) {
  return text::json_string(text::to_valid_utf8(filename ? filename : ""));
}

struct FileRequest {
  Responder responder;
  bool multiple = false;
};

// Ends one dialog after its answer. GTK may still have work queued for the dialog's window: a
// held Escape key closes it once per key repeat that arrives before the window is gone, and GTK
// keeps only the last of those pending closes, so a second one can run after the window has been
// freed (a warning about an invalid cast to GtkWindow, and when the next dialog is made at the
// same address, that dialog closes at once and answers null though nobody cancelled it). So the
// dialog stays alive, hidden, until the main loop has run everything queued at a higher
// priority, and only then is it destroyed and released.
void release_when_idle(gtk::Ref<GtkNativeDialog> dialog) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; },
      new gtk::Ref<GtkNativeDialog>(std::move(dialog)),
      [](gpointer data) {  // also when the loop ends before the idle turn comes
        std::unique_ptr<gtk::Ref<GtkNativeDialog>> owner(static_cast<gtk::Ref<GtkNativeDialog>*>(data));
        gtk_native_dialog_destroy(owner->get());
      });
}

// `data` is the dialog's FileRequest, owned by the connection; the dialog's own reference comes
// with the answer.
void on_file_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // One answer per dialog: a late close of the hidden dialog must not answer again. The request
  // goes with the connection, so it is taken out first.
  FileRequest request = std::move(*static_cast<FileRequest*>(data));
  g_signal_handlers_disconnect_by_func(dialog, reinterpret_cast<gpointer>(on_file_response), data);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  if (response != GTK_RESPONSE_ACCEPT) {
    request.responder.resolve("null");
  } else if (request.multiple) {
    std::string list = "[";
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* n = names; n; n = n->next) {
      if (n != names) list += ',';
      list += path_json(static_cast<const char*>(n->data));
    }
    g_slist_free_full(names, g_free);
    request.responder.resolve(list + "]");
  } else {
    const auto name = gtk::String::adopt(gtk_file_chooser_get_filename(chooser));
    request.responder.resolve(name ? path_json(name.get()) : std::string("null"));
  }
  release_when_idle(gtk::Ref<GtkNativeDialog>::adopt(dialog));
}

// True when the Escape key is down on the display at this moment (known on X11 only).
bool escape_is_down(GdkDisplay* display) {
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) {
    Display* x = gdk_x11_display_get_xdisplay(display);
    const KeyCode code = XKeysymToKeycode(x, XK_Escape);
    char keys[32] = {};
    XQueryKeymap(x, keys);
    return code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0;
  }
#endif
  (void)display;
  return false;
}

// Key handler of a file dialog; `data` says whether Escape is still held from before the dialog
// appeared. The repeats of such a key are swallowed until it is released.
gboolean on_dialog_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* held = static_cast<bool*>(data);
  if (event->keyval != GDK_KEY_Escape) return FALSE;
  if (event->type == GDK_KEY_RELEASE) {
    *held = false;
    return FALSE;
  }
  return *held ? TRUE : FALSE;
}

constexpr char kHeldEscapeKey[] = "quillbay-held-escape";

// An Escape key already down when a file dialog appears (held, or left down on the display) is
// no answer of the tutor to that dialog, yet its repeats would cancel it the moment it shows, on
// every open. The dialog of a GtkFileChooserNative is GTK's own window, found among the shown
// toplevels that belong to `parent`; it ignores that key until the key has been released.
void ignore_held_escape(GtkWindow* parent) {
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    GtkWidget* window = GTK_WIDGET(w->data);
    if (!GTK_IS_FILE_CHOOSER_DIALOG(window) || !gtk_widget_get_visible(window) ||
        gtk_window_get_transient_for(GTK_WINDOW(window)) != parent ||
        g_object_get_data(G_OBJECT(window), kHeldEscapeKey)) {
      continue;
    }
    auto* held = new bool(escape_is_down(gtk_widget_get_display(window)));
    g_object_set_data_full(G_OBJECT(window), kHeldEscapeKey, held,
                           [](gpointer p) { delete static_cast<bool*>(p); });
    gtk::connect(window, "key-press-event", on_dialog_key, held);
    gtk::connect(window, "key-release-event", on_dialog_key, held);
  }
  g_list_free(windows);
}

void open_file_dialog(GtkWindow* parent, BuiltinCall& call, bool save) {
  const nlohmann::json options = call.args.is_object() && call.args.contains("options")
                                     ? call.args["options"]
                                     : nlohmann::json::object();
  const bool directory = !save && bool_member(options, "directory");
  const bool multiple = !save && bool_member(options, "multiple");
  std::string title = text_member(options, "title");
  GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  if (title.empty()) title = save ? "Save File" : directory ? "Open Folder" : "Open File";
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.c_str(), parent, action, save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, options);
  set_default_path(chooser, options, save);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // The dialog's reference is handed over with its answer (on_file_response).
  gtk::connect(GTK_NATIVE_DIALOG(dialog), "response", on_file_response,
               std::make_unique<FileRequest>(FileRequest{std::move(call.responder), multiple}));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  ignore_held_escape(parent);
}

// `data` is the call's Responder, owned by the connection.
void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  const bool accepted = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
  static_cast<Responder*>(data)->resolve(accepted ? "true" : "false");
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void message_dialog(GtkWindow* parent, BuiltinCall& call) {
  const nlohmann::json& options = call.args;
  const std::string kind = text_member(options, "kind");
  const GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
                              : kind == "error" ? GTK_MESSAGE_ERROR
                                                : GTK_MESSAGE_INFO;
  const std::string buttons = text_member(options, "buttons");
  std::string ok_label = text_member(options, "okButtonLabel");
  std::string cancel_label = text_member(options, "cancelButtonLabel");
  const bool yes_no = buttons == "YesNo" || buttons == "YesNoCancel";
  const bool two = yes_no || buttons == "OkCancel" || !cancel_label.empty();
  if (ok_label.empty()) ok_label = yes_no ? "_Yes" : "_OK";
  if (cancel_label.empty()) cancel_label = yes_no ? "_No" : "_Cancel";

  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                             text_member(options, "message").c_str());
  const std::string title = text_member(options, "title");
  if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  if (two) gtk_dialog_add_button(GTK_DIALOG(dialog), cancel_label.c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), ok_label.c_str(), GTK_RESPONSE_OK);
  gtk::connect(GTK_DIALOG(dialog), "response", on_message_response,
               std::make_unique<Responder>(std::move(call.responder)));
  gtk_widget_show_all(dialog);
}

}  // namespace

std::string extension_pattern(std::string_view extension) {
  if (extension == "*") return "*";
  std::string pattern = "*.";
  for (unsigned char c : extension) {
    if (std::isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(c));
      pattern += static_cast<char>(std::toupper(c));
      pattern += ']';
    } else if (c == '[' || c == ']' || c == '*' || c == '?' || c == '\\') {
      pattern += '[';
      pattern += static_cast<char>(c);
      pattern += ']';
    } else {
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

bool DialogPlugin::handle(BuiltinCall& call) {
  GtkWindow* parent = call.app.native_window();
  if (call.command == "open") {
    open_file_dialog(parent, call, false);
  } else if (call.command == "save") {
    open_file_dialog(parent, call, true);
  } else if (call.command == "message") {
    message_dialog(parent, call);
  } else {
    return false;
  }
  return true;
}

}  // namespace quillbay::shell
