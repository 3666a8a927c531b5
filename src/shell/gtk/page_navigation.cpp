// The navigation policy: the view loads the program's page once and never leaves it; a link that
// would open a new window goes to the opener. The context menu offers no navigation either.
#include <array>
#include <vector>

#include "shell/bridge.hpp"
#include "shell/gtk/native.hpp"

namespace quillbay::shell {

namespace {

// The page keeps what it is doing only in memory, a live recording among it: a reload, a
// history step or a new address would drop that state while the sidecar goes on recording,
// unseen and beyond the tutor's reach, and a page being unloaded cannot wait for the recording
// to be stopped and stored. So once the window's page has been asked for, every further
// navigation of the view is refused, whoever starts it (the context menu, the page's own script,
// a form, the automation driver).
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto& native = *static_cast<App::Native*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: the default
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string address = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && !native.page_requested &&
      is_own_origin(address)) {
    native.page_requested = true;
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  // A link that would open a new window goes to the system's handler, within the opener's scope.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) native.router->open_link(address);
  return TRUE;
}

bool is_navigation_item(WebKitContextMenuItem* item) {
  constexpr std::array kNavigation = {
      WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
      WEBKIT_CONTEXT_MENU_ACTION_STOP, WEBKIT_CONTEXT_MENU_ACTION_RELOAD};
  const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
  for (const WebKitContextMenuAction refused : kNavigation) {
    if (action == refused) return true;
  }
  return false;
}

// The web view's own menu offers Back, Forward, Stop and Reload, which the view would refuse:
// they are taken out, with the separators that would then stand at an end or beside another.
// A menu left empty is not shown.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  std::vector<WebKitContextMenuItem*> items;
  for (GList* node = webkit_context_menu_get_items(menu); node != nullptr; node = node->next) {
    items.push_back(static_cast<WebKitContextMenuItem*>(node->data));
  }
  // A separator is kept only between two kept items: it waits in `separator` for the next one.
  bool item_before = false;
  WebKitContextMenuItem* separator = nullptr;
  for (WebKitContextMenuItem* item : items) {
    const bool is_separator = webkit_context_menu_item_is_separator(item);
    if (is_navigation_item(item) || (is_separator && !item_before)) {
      webkit_context_menu_remove(menu, item);
    } else if (is_separator) {
      separator = item;
      item_before = false;
    } else {
      item_before = true;
      separator = nullptr;
    }
  }
  if (separator != nullptr) webkit_context_menu_remove(menu, separator);
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

}  // namespace

void attach_navigation_policy(App::Native& native, WebKitWebView* view) {
  gtk::connect(view, "decide-policy", on_decide_policy, &native);
  gtk::connect(view, "context-menu", on_context_menu, &native);
}

}  // namespace quillbay::shell
