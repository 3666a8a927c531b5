// The navigation policy: the page stays on its own origin; a link that would open a new window
// goes to the opener.
#include "shell/bridge.hpp"
#include "shell/gtk/native.hpp"

namespace quillbay::shell {

namespace {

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
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_origin(address)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  // A link that would open a new window goes to the system's handler, within the opener's scope.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) native.router->open_link(address);
  return TRUE;
}

}  // namespace

void attach_navigation_policy(App::Native& native, WebKitWebView* view) {
  gtk::connect(view, "decide-policy", on_decide_policy, &native);
}

}  // namespace quillbay::shell
