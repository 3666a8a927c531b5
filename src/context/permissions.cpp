/*
 * Builds the fixed grant table for built-in commands and tests each call of the page against it.
 * build_permission_table expands eleven per-group command lists into keys
 * "plugin:<group>|<command>", each with one grant for window "main" and the local origin only,
 * sorts them and sets the opener's address scope. check_command looks a command up with
 * find_allowed's binary search and matches the window label with glob_match. check_call adds
 * check_opener_url for the opener's open_url command.
 */
#include "context/permissions.hpp"

#include <algorithm>
#include <array>
#include <span>

namespace quillbay::context {
namespace {

// The commands of the three default sets that make the grant, by group. The core group's
// default set is the union of its nine groups' default sets (app ... window); the dialog's
// default set allows message (which also serves the question and confirmation dialogs), open
// and save; the opener's allows open_url and reveal_item_in_dir and carries the address scope.
// The child-process group ("shell") is declared by the shell but granted nothing.
struct GroupGrant {
  // The group name as it stands between "plugin:" and "|" in a key.
  std::string_view group;
  std::span<const std::string_view> commands;
};

constexpr std::array<std::string_view, 8> kApp = {
    "bundle_type",       "identifier",      "name",
    "register_listener", "remove_listener", "supports_multiple_windows",
    "toolkit_version",   "version"};
constexpr std::array<std::string_view, 3> kDialog = {"message", "open", "save"};
constexpr std::array<std::string_view, 4> kEvent = {"emit", "emit_to", "listen", "unlisten"};
constexpr std::array<std::string_view, 5> kImage = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::array<std::string_view, 22> kMenu = {"append",
                                                    "create_default",
                                                    "get",
                                                    "insert",
                                                    "is_checked",
                                                    "is_enabled",
                                                    "items",
                                                    "new",
                                                    "popup",
                                                    "prepend",
                                                    "remove",
                                                    "remove_at",
                                                    "set_accelerator",
                                                    "set_as_app_menu",
                                                    "set_as_help_menu_for_nsapp",
                                                    "set_as_window_menu",
                                                    "set_as_windows_menu_for_nsapp",
                                                    "set_checked",
                                                    "set_enabled",
                                                    "set_icon",
                                                    "set_text",
                                                    "text"};
constexpr std::array<std::string_view, 2> kOpener = {"open_url", "reveal_item_in_dir"};
constexpr std::array<std::string_view, 8> kPath = {
    "basename", "dirname",   "extname", "is_absolute",
    "join",     "normalize", "resolve", "resolve_directory"};
constexpr std::array<std::string_view, 1> kResources = {"close"};
constexpr std::array<std::string_view, 12> kTray = {"get_by_id",
                                                    "new",
                                                    "remove_by_id",
                                                    "set_icon",
                                                    "set_icon_as_template",
                                                    "set_icon_with_as_template",
                                                    "set_menu",
                                                    "set_show_menu_on_left_click",
                                                    "set_temp_dir_path",
                                                    "set_title",
                                                    "set_tooltip",
                                                    "set_visible"};
constexpr std::array<std::string_view, 4> kWebview = {"get_all_webviews", "internal_toggle_devtools",
                                                      "webview_position", "webview_size"};
constexpr std::array<std::string_view, 28> kWindow = {
    "activity_name",      "available_monitors", "current_monitor", "cursor_position",
    "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
    "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
    "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
    "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
    "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
    "scale_factor",       "scene_identifier",   "theme",           "title"};

// The eleven groups' lists add up to 97 commands: 8 + 3 + 4 + 5 + 22 + 2 + 8 + 1 + 12 + 4 + 28.
constexpr std::array<GroupGrant, 11> kGranted = {{
    {"app", kApp},
    {"dialog", kDialog},
    {"event", kEvent},
    {"image", kImage},
    {"menu", kMenu},
    {"opener", kOpener},
    {"path", kPath},
    {"resources", kResources},
    {"tray", kTray},
    {"webview", kWebview},
    {"window", kWindow},
}};

// This is the only window pattern granted, and it holds no "*", so glob_match accepts exactly the
// label "main".
constexpr std::string_view kGrantWindow = "main";
// This is the one command that also needs the address test, and it is compared with the command
// text exactly.
constexpr std::string_view kOpenUrl = "plugin:opener|open_url";

// The same text is used for every refusal, whether the command was denied, unknown, from another
// origin or from another window.
std::string refusal(std::string_view command) {
  std::string text = "Command ";
  text += command;
  text += " not allowed by ACL";
  return text;
}

}  // namespace

PermissionTable build_permission_table() {
  PermissionTable table;
  for (const auto& group : kGranted) {
    for (std::string_view command : group.commands) {
      // For group "dialog" and command "open" this builds "plugin:dialog|open".
      std::string key(kBuiltinPrefix);
      key += group.group;
      key += '|';
      key += command;
      CommandGrant grant;
      grant.local_origin = true;
      grant.window_patterns.emplace_back(kGrantWindow);
      table.allow.push_back(AllowedCommand{std::move(key), {std::move(grant)}});
    }
  }
  // find_allowed's lower_bound depends on this order, which uses the same byte comparison of the
  // keys.
  std::sort(table.allow.begin(), table.allow.end(),
            [](const AllowedCommand& a, const AllowedCommand& b) { return a.key < b.key; });
  // No deny entries are set, so check_opener_url passes every address that matches one of these
  // four.
  table.opener_scope.allow = {"mailto:*", "tel:*", "http://*", "https://*"};
  return table;
}

const AllowedCommand* find_allowed(const PermissionTable& table, std::string_view key) {
  // A key that is not present, such as any own command without the prefix, gives nullptr.
  auto it = std::lower_bound(
      table.allow.begin(), table.allow.end(), key,
      [](const AllowedCommand& entry, std::string_view k) { return std::string_view(entry.key) < k; });
  if (it == table.allow.end() || it->key != key) return nullptr;
  return &*it;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative match with backtracking to the last "*": linear in practice, no recursion.
  std::size_t p = 0, t = 0;
  // star is the position of the last "*" seen in the pattern and star_t the text position it first
  // faced; npos means no "*" yet.
  std::size_t star = std::string_view::npos, star_t = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_t = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // After a mismatch past a "*", the "*" takes one more text character and the rest of the
      // pattern is tried again. For "*b" against "ab", 'b' fails on 'a', then the "*" takes 'a'
      // and 'b' matches 'b'.
      p = star + 1;
      t = ++star_t;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

Result<void> check_command(const PermissionTable& table, std::string_view command,
                           std::string_view window_label, bool own_origin) {
  // Own commands declare no permission group: from the own origin they are not tested at all.
  if (!command.starts_with(kBuiltinPrefix) && own_origin) return {};

  // Deny entries are checked before the allow list, so a key in both is refused.
  if (std::find(table.deny.begin(), table.deny.end(), command) != table.deny.end()) {
    return std::unexpected(refusal(command));
  }
  if (const AllowedCommand* entry = find_allowed(table, command)) {
    for (const CommandGrant& grant : entry->grants) {
      // A grant limited to the local origin is skipped for a page of any other origin, so such a
      // page is refused even a granted command.
      if (grant.local_origin && !own_origin) continue;
      for (const std::string& pattern : grant.window_patterns) {
        // The first matching pattern of any grant allows the call; with no entry or no match,
        // control falls to the refusal below.
        if (glob_match(pattern, window_label)) return {};
      }
    }
  }
  return std::unexpected(refusal(command));
}

Result<void> check_opener_url(const UrlScope& scope, std::string_view address) {
  auto matches = [address](const std::vector<std::string>& patterns) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [address](const std::string& p) { return glob_match(p, address); });
  };
  if (matches(scope.allow) && !matches(scope.deny)) return {};
  std::string text = "Not allowed to open url ";
  text += address;
  return std::unexpected(std::move(text));
}

Result<void> check_call(const PermissionTable& table, std::string_view command,
                        std::string_view window_label, bool own_origin,
                        std::string_view opener_address) {
  // A refused command is returned before the address is looked at.
  if (auto allowed = check_command(table, command, window_label, own_origin); !allowed) {
    return allowed;
  }
  // For every other command the address argument is ignored.
  if (command == kOpenUrl) return check_opener_url(table.opener_scope, opener_address);
  return {};
}

}  // namespace quillbay::context
