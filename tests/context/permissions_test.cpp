/*
 * Tests the permission table that build_permission_table returns and the checks that read it. Each
 * allow entry holds a key of the form "plugin:<group>|<command>" and its grants, deny lists
 * refused keys, and opener_scope lists address patterns. check_command decides from the key, the
 * window name and whether the call comes from the own origin. check_opener_url matches an address
 * against the scope through glob_match. check_call joins the two, and the tests expect the scope
 * to apply only to an allowed open_url. Each test builds its own table, so the deny entry that one
 * test adds reaches no other.
 */
#include "context/permissions.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "case_names.hpp"

namespace quillbay::context {
namespace {

// The counts per group sum to the 97 checked first: 8+3+4+5+22+2+8+1+12+4+28 = 97.
TEST(PermissionTable, Grants97CommandsWithTheCountsPerGroup) {
  const PermissionTable table = build_permission_table();
  EXPECT_EQ(table.allow.size(), 97u);

  std::map<std::string, int> per_group;
  for (const AllowedCommand& entry : table.allow) {
    // Asserting here stops at the first key without the prefix or the bar, so substr below never
    // runs with npos.
    ASSERT_TRUE(entry.key.starts_with("plugin:")) << entry.key;
    auto bar = entry.key.find('|');
    ASSERT_NE(bar, std::string::npos) << entry.key;
    // 7 is the length of "plugin:". For "plugin:app|name", bar is 10, so substr(7, 3) takes "app".
    ++per_group[entry.key.substr(7, bar - 7)];
  }
  const std::map<std::string, int> expected = {
      {"app", 8},  {"dialog", 3},    {"event", 4}, {"image", 5},   {"menu", 22},  {"opener", 2},
      {"path", 8}, {"resources", 1}, {"tray", 12}, {"webview", 4}, {"window", 28}};
  EXPECT_EQ(per_group, expected);
}

// Groups and the commands within each are listed in the order the keys must have, so comparing
// whole vectors checks both which commands are granted and that allow is kept in that order.
TEST(PermissionTable, GrantsExactlyTheseCommandsInKeyOrder) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", "toolkit_version", "version"}},
      {"dialog", {"message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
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
        "text"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
        "set_title", "set_tooltip", "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
        "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
        "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
        "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
        "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
        "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
        "scale_factor",       "scene_identifier",   "theme",           "title"}},
  };
  // The keys are built the same way the table spells them: prefix, group, a bar, then the command.
  std::vector<std::string> keys;
  for (const auto& [group, commands] : expected) {
    for (const std::string& command : commands) keys.push_back("plugin:" + group + "|" + command);
  }
  std::vector<std::string> actual;
  for (const AllowedCommand& entry : build_permission_table().allow) actual.push_back(entry.key);
  EXPECT_EQ(actual, keys);
}

// Every entry must have exactly one grant. It must be limited to the own origin and the window
// pattern "main", with no webview pattern. The opener scope must hold just the four schemes, in
// this order.
TEST(PermissionTable, EveryKeyHasOneLocalGrantForWindowMainAndNothingIsDenied) {
  const PermissionTable table = build_permission_table();
  for (std::size_t i = 0; i < table.allow.size(); ++i) {
    const AllowedCommand& entry = table.allow[i];
    if (i > 0) {
      // A strict less-than fails both on a pair out of order and on a duplicate pair, since equal
      // keys are not less.
      EXPECT_LT(table.allow[i - 1].key, entry.key) << "keys ordered and unique";
    }
    ASSERT_EQ(entry.grants.size(), 1u) << entry.key;
    EXPECT_TRUE(entry.grants[0].local_origin) << entry.key;
    EXPECT_EQ(entry.grants[0].window_patterns, std::vector<std::string>{"main"}) << entry.key;
    EXPECT_TRUE(entry.grants[0].webview_patterns.empty()) << entry.key;
  }
  EXPECT_TRUE(table.deny.empty());
  EXPECT_EQ(table.opener_scope.allow,
            (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  EXPECT_TRUE(table.opener_scope.deny.empty());
}

// Kept apart from the exact list so that a shell key added to allow fails under its own name.
TEST(PermissionTable, NoCommandOfTheChildProcessGroupIsGranted) {
  const PermissionTable table = build_permission_table();
  for (const AllowedCommand& entry : table.allow) {
    EXPECT_FALSE(entry.key.starts_with("plugin:shell|")) << entry.key;
  }
}

// One call to check_command and whether it should pass; own_origin tells the call's origin apart
// from any other.
struct CallCase {
  std::string command;
  std::string window;
  bool own_origin;
  bool allowed;
};

// Gives each parameterised case a readable name built from the command, the window and the origin,
// so a failure shows which call it was.
void PrintTo(const CallCase& c, std::ostream* os) {
  testing::print_safe(c.command, os);
  *os << "_from_";
  testing::print_safe(c.window, os);
  *os << (c.own_origin ? "_own_origin" : "_other_origin");
}

class CheckCommand : public ::testing::TestWithParam<CallCase> {};

TEST_P(CheckCommand, AllowsOrRefusesWithTheAclText) {
  const CallCase& c = GetParam();
  const PermissionTable table = build_permission_table();
  // The result carries either a value or an error text, and both branches below read it.
  auto result = check_command(table, c.command, c.window, c.own_origin);
  if (c.allowed) {
    // The streamed error() is evaluated only when the expectation fails, that is only when the
    // result holds no value.
    EXPECT_TRUE(result.has_value()) << result.error();
  } else {
    ASSERT_FALSE(result.has_value());
    // The refusal text is the same whatever the reason: an unknown key, the wrong window, the
    // wrong origin or a denied key.
    EXPECT_EQ(result.error(), "Command " + c.command + " not allowed by ACL");
  }
}

// Keys with no "plugin:" prefix are the program's own commands. The cases expect them to pass from
// the own origin for any window or name, even an unknown one, and to be refused from any other
// origin.
INSTANTIATE_TEST_SUITE_P(
    Calls, CheckCommand,
    ::testing::Values(
        // The dialog's default set: open, save and message (which also serves ask and confirm).
        CallCase{"plugin:dialog|open", "main", true, true},
        CallCase{"plugin:dialog|save", "main", true, true},
        CallCase{"plugin:dialog|message", "main", true, true},
        CallCase{"plugin:dialog|ask", "main", true, false},
        // Core queries and the two toggles.
        CallCase{"plugin:app|version", "main", true, true},
        CallCase{"plugin:app|name", "main", true, true},
        CallCase{"plugin:app|identifier", "main", true, true},
        CallCase{"plugin:window|title", "main", true, true},
        CallCase{"plugin:window|internal_toggle_maximize", "main", true, true},
        CallCase{"plugin:webview|internal_toggle_devtools", "main", true, true},
        CallCase{"plugin:opener|open_url", "main", true, true},
        CallCase{"plugin:opener|reveal_item_in_dir", "main", true, true},
        // The child-process group, opening by path, and everything that changes a window.
        CallCase{"plugin:shell|execute", "main", true, false},
        CallCase{"plugin:shell|spawn", "main", true, false},
        CallCase{"plugin:shell|kill", "main", true, false},
        CallCase{"plugin:shell|stdin_write", "main", true, false},
        CallCase{"plugin:shell|open", "main", true, false},
        CallCase{"plugin:opener|open_path", "main", true, false},
        CallCase{"plugin:window|set_title", "main", true, false},
        CallCase{"plugin:window|set_size", "main", true, false},
        CallCase{"plugin:window|close", "main", true, false},
        CallCase{"plugin:window|hide", "main", true, false},
        CallCase{"plugin:webview|create_webview_window", "main", true, false},
        CallCase{"plugin:app|app_hide", "main", true, false},
        CallCase{"plugin:app|set_app_theme", "main", true, false},
        // Keys match whole and case counting.
        CallCase{"plugin:Dialog|open", "main", true, false},
        CallCase{"plugin:dialog|open ", "main", true, false},
        CallCase{"plugin:dialog|", "main", true, false},
        // Granted commands only for window "main", and only from the own origin.
        CallCase{"plugin:dialog|open", "settings", true, false},
        CallCase{"plugin:dialog|open", "Main", true, false},
        CallCase{"plugin:dialog|open", "main", false, false},
        CallCase{"plugin:app|version", "main", false, false},
        // Own commands: untested from the own origin (the dispatcher decides), refused elsewhere.
        CallCase{"list_students", "main", true, true}, CallCase{"set_data_dir", "main", true, true},
        CallCase{"list_students", "other", true, true}, CallCase{"no_such_command", "main", true, true},
        CallCase{"list_students", "main", false, false},
        CallCase{"get_app_config", "main", false, false}));

// An address for the opener scope and whether it may be opened.
struct UrlCase {
  std::string address;
  bool allowed;
};

void PrintTo(const UrlCase& c, std::ostream* os) { testing::print_safe(c.address, os); }

class OpenerScope : public ::testing::TestWithParam<UrlCase> {};

TEST_P(OpenerScope, OpensOnlyMailtoTelHttpAndHttps) {
  const UrlCase& c = GetParam();
  const PermissionTable table = build_permission_table();
  auto result = check_opener_url(table.opener_scope, c.address);
  if (c.allowed) {
    EXPECT_TRUE(result.has_value()) << result.error();
  } else {
    ASSERT_FALSE(result.has_value());
    // The refusal repeats the address as given, with nothing added after it.
    EXPECT_EQ(result.error(), "Not allowed to open url " + c.address);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, OpenerScope,
    ::testing::Values(UrlCase{"https://example.com/a?b=c#d", true},
                      UrlCase{"http://127.0.0.1:8788/quillbay", true},
                      UrlCase{"mailto:tutor@example.com", true}, UrlCase{"tel:+44 20 7946 0000", true},
                      UrlCase{"file:///etc/passwd", false}, UrlCase{"javascript:alert(1)", false},
                      UrlCase{"ftp://example.com/", false}, UrlCase{"https:example.com", false},
                      UrlCase{"HTTPS://example.com", false},
                      UrlCase{"quillbay://localhost/index.html", false}, UrlCase{"", false}));

// check_call takes the address as a fifth argument. The cases show the command check runs first,
// so a refused window gives the ACL text even for an address the scope would allow.
TEST(CheckCall, AppliesTheAddressScopeOnlyToAnAllowedOpenUrl) {
  const PermissionTable table = build_permission_table();
  EXPECT_TRUE(check_call(table, "plugin:opener|open_url", "main", true, "https://example.com"));
  EXPECT_EQ(check_call(table, "plugin:opener|open_url", "main", true, "file:///tmp/x").error(),
            "Not allowed to open url file:///tmp/x");
  // A refused command is refused for its name, whatever the address.
  EXPECT_EQ(check_call(table, "plugin:opener|open_url", "other", true, "https://example.com").error(),
            "Command plugin:opener|open_url not allowed by ACL");
  // Other commands ignore the address.
  EXPECT_TRUE(check_call(table, "plugin:dialog|open", "main", true, "file:///tmp/x"));
}

// The deny entry is added to this test's own copy. It overrides the grant for that key alone, and
// dialog|save keeps its grant.
TEST(CheckCommand, HonoursTheDenyListOverAGrant) {
  PermissionTable table = build_permission_table();
  table.deny.push_back("plugin:dialog|open");
  EXPECT_EQ(check_command(table, "plugin:dialog|open", "main", true).error(),
            "Command plugin:dialog|open not allowed by ACL");
  EXPECT_TRUE(check_command(table, "plugin:dialog|save", "main", true));
}

// '*' matches any run, including an empty run and one holding '/'. Every other character must
// match literally, and the whole text must be used. "a**b" against "ab" shows that two stars may
// both match nothing. "a*b*c" against "aXbYbZ" fails only because no final c follows.
TEST(GlobMatch, StarStandsForAnyRun) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"main", "main", true},
      {"main", "mainx", false},
      {"main", "mai", false},
      {"*", "", true},
      {"*", "a/b", true},
      {"a*c", "abc", true},
      {"a*c", "ac", true},
      {"a*c", "ab", false},
      {"*b*", "abc", true},
      {"a**b", "ab", true},
      {"http://*", "http://", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"", "", true},
      {"", "a", false},
  };
  // Streaming the pattern and the text names the failing pair, since one test loops over every
  // case.
  for (const Case& c : cases) {
    EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " vs " << c.text;
  }
}

}  // namespace
}  // namespace quillbay::context
