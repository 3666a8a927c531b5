// The fixed description of the application that the shell builds the application from: its
// identity, the one window and its page, the page's security settings, the permission table,
// the embedded page assets and the default window icon. Nothing in it is read from disk or from
// the environment; it is built once per process and only read afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "context/assets.hpp"
#include "context/permissions.hpp"

namespace quillbay::context {

// The one window. Only title and size differ from the shell's defaults (800 x 600); the other
// members spell out those defaults so the shell has one place to read them from.
struct WindowDefinition {
  std::string label;                // "main": the name permissions are granted to
  std::string title;                // "Quillbay"
  std::string url;                  // "index.html": the page of the asset set, not an outside address
  double width = 800;               // logical pixels
  double height = 600;
  bool create_at_startup = true;
  std::optional<double> x, y;       // none: the system places the window
  bool center = false;
  std::optional<double> min_width, min_height, max_width, max_height;  // none
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool maximized = false;
  bool fullscreen = false;
  bool visible = true;
  bool focus = true;                // takes the focus when created
  bool focusable = true;
  bool decorations = true;
  bool shadow = true;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;        // shown in the taskbar
  bool content_protected = false;
  bool prevent_overflow = false;
  std::optional<std::string> theme;             // none: follows the system
  std::optional<std::uint32_t> background_rgba; // none
  bool drag_drop_enabled = true;    // files dropped on the view go to the shell's own handling
  bool zoom_hotkeys_enabled = false;
  bool devtools = false;
  bool use_https_scheme = false;    // the page's origin is the plain http form of the custom scheme
  bool incognito = false;
  bool browser_extensions_enabled = false;
  bool javascript_enabled = true;
  bool allow_link_preview = true;
  std::optional<std::string> user_agent, proxy_url, additional_browser_args, data_directory,
      window_classname, parent;     // none: the shell's and the web view's defaults
};

// The page's security settings: no content security policy (shipped or development), no extra
// response headers, prototypes not frozen, the page talks to the bridge directly (no isolating
// frame), no protocol for reading local files by path.
struct SecuritySettings {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  bool freeze_prototype = false;
  bool isolation_frame = false;
  bool asset_protocol_enabled = false;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Used only when building and by development builds, never by the shipped program.
struct BuildSettings {
  std::string frontend_dist;   // "../dist"
  std::string dev_url;         // "http://localhost:1420/"
};

// What is installed with the executable.
struct BundleSettings {
  std::vector<std::string> icons;          // "icons/32x32.png", ... in order
  std::vector<std::string> external_bins;  // "sidecar/sidecar": installed beside the executable
                                           // as the file "sidecar"
};

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;  // empty
};

struct PackageInfo {
  std::string name;  // "Quillbay"
  Version version;  // 0.1.0
  std::string build_name;  // "desktop-app"
};

// 16 x 16 pixels, red-green-blue-alpha, rows from the top: 1,024 bytes of constant data that
// stay where they are (not copied).
struct WindowIcon {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct AppContext {
  std::string product_name;  // "Quillbay"
  std::string version;  // "0.1.0"
  std::string identifier;  // "com.quillbay.app": names the per-user folders
  std::vector<WindowDefinition> windows;  // exactly one, "main"
  SecuritySettings security;
  bool global_script_interface = false;  // the page reaches the shell only through its bridge
  PermissionTable permissions;
  // Plug-in settings: none; the opener, child-process facility and dialog use their defaults.
  AssetSet assets;
  WindowIcon default_window_icon;
  BuildSettings build;
  BundleSettings bundle;
  PackageInfo package_info;
};

// The default window icon (same image as icons/16x16.png), generated from icons/ at build time.
WindowIcon default_window_icon();

// Assembles the context from its constants and `assets`. Does no input or output. A constant
// that fails to parse (window pattern, development address, package version) throws
// std::runtime_error; with this program's constants none does.
AppContext build_app_context(AssetSet assets);

// The context thread's body: build_app_context over the set that `run` prepared, handed back
// unchanged. The caller runs it on a thread with an 8 MiB stack and treats an exception as the
// context build's fatal failure.
AppContext run_context_builder(AssetSet assets);

}  // namespace quillbay::context
