// The page's grants for the shell's built-in commands, and the test of each call the page sends.
//
// Built-in commands are named "plugin:" + group + "|" + command, such as "plugin:dialog|open".
// The page may call, from the window "main" and only while it comes from the application's own
// origin, the 97 commands of the default sets of the shell's core groups, of the file dialog and
// of the opener; nothing of the child-process group ("plugin:shell|..."). The opener may open
// only mailto:, tel:, http:// and https:// addresses. The program's own commands (names without
// the "plugin:" prefix) are not in the table: from the own origin they pass untested and go to
// the dispatcher; from any other origin they are refused like a built-in command.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quillbay::context {

// One grant of a command.
struct CommandGrant {
  bool local_origin = true;                  // only a page of the application's own origin
  std::vector<std::string> window_patterns;  // glob patterns ("*" = any run) over window labels
  std::vector<std::string> webview_patterns; // none
};

struct AllowedCommand {
  std::string key;                  // "plugin:dialog|open"
  std::vector<CommandGrant> grants; // exactly one in this program
};

// The allow- and deny-entries of an address scope; each entry a glob pattern over the address.
struct UrlScope {
  std::vector<std::string> allow;  // "mailto:*", "tel:*", "http://*", "https://*", in this order
  std::vector<std::string> deny;   // empty
};

struct PermissionTable {
  std::vector<AllowedCommand> allow;  // ordered by key, no key twice
  std::vector<std::string> deny;      // keys; empty
  UrlScope opener_scope;              // the opener's global address scope
};

// The fixed table of this program (97 commands, each granted to window "main", local origin).
PermissionTable build_permission_table();

// The allowed entry for `key`, or nullptr.
const AllowedCommand* find_allowed(const PermissionTable& table, std::string_view key);

// Glob match where "*" stands for any run of characters (including none and "/"); every other
// character matches itself exactly, case counting.
bool glob_match(std::string_view pattern, std::string_view text);

// Tests one call before it runs.
//   command      the name exactly as the page sent it
//   window_label label of the window whose page made the call ("main")
//   own_origin   whether that page was loaded from the application's own origin
// Returns nothing when the call may run (for an own command: hand it to the dispatcher), or the
// refusal text "Command " + command + " not allowed by ACL".
Result<void> check_command(const PermissionTable& table, std::string_view command,
                           std::string_view window_label, bool own_origin);

// The opener's address test, made after check_command allowed "plugin:opener|open_url":
// nothing when the address matches an allowed entry and no denied entry, otherwise the text
// "Not allowed to open url " + address. The address is matched as given, case counting.
Result<void> check_opener_url(const UrlScope& scope, std::string_view address);

// Both tests in one: check_command, then for "plugin:opener|open_url" the address test.
Result<void> check_call(const PermissionTable& table, std::string_view command,
                        std::string_view window_label, bool own_origin,
                        std::string_view opener_address = {});

// Key prefix of built-in commands.
inline constexpr std::string_view kBuiltinPrefix = "plugin:";

}  // namespace quillbay::context
