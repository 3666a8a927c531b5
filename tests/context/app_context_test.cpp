/*
 * Checks the AppContext that build_app_context and run_context_builder make from the fixture page
 * assets: identity and package data, security settings, build and bundle paths, and the single
 * main window with each of its flags. Further tests check that the asset table, script hashes and
 * icon are taken over by pointer, and compare the default 16-by-16 window icon with the source
 * icon files, decoded through ImageMagick.
 */
#include "context/app_context.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fixture_assets.hpp"

namespace quillbay::context {
namespace {

TEST(AppContext, CarriesTheIdentityAndPackageInformation) {
  const AppContext ctx = build_app_context(testing::fixture_page_assets());
  EXPECT_EQ(ctx.product_name, "Quillbay");
  EXPECT_EQ(ctx.version, "0.1.0");
  EXPECT_EQ(ctx.identifier, "com.quillbay.app");
  EXPECT_EQ(ctx.package_info.name, "Quillbay");
  EXPECT_EQ(ctx.package_info.version.major, 0u);
  EXPECT_EQ(ctx.package_info.version.minor, 1u);
  EXPECT_EQ(ctx.package_info.version.patch, 0u);
  // The version carries neither a pre-release part nor a build part.
  EXPECT_TRUE(ctx.package_info.version.pre.empty());
  EXPECT_TRUE(ctx.package_info.version.build.empty());
  EXPECT_EQ(ctx.package_info.build_name, "desktop-app");
}

TEST(AppContext, HasNoContentSecurityPolicyAndNoGlobalScriptInterface) {
  const AppContext ctx = build_app_context(testing::fixture_page_assets());
  EXPECT_FALSE(ctx.security.csp.has_value());
  EXPECT_FALSE(ctx.security.dev_csp.has_value());
  EXPECT_FALSE(ctx.security.freeze_prototype);
  EXPECT_FALSE(ctx.security.isolation_frame);
  EXPECT_FALSE(ctx.security.asset_protocol_enabled);
  EXPECT_TRUE(ctx.security.headers.empty());
  EXPECT_FALSE(ctx.global_script_interface);
}

TEST(AppContext, BuildAndBundleSettings) {
  const AppContext ctx = build_app_context(testing::fixture_page_assets());
  EXPECT_EQ(ctx.build.frontend_dist, "../dist");
  // Only the port is checked, so the host and scheme of the dev URL may change.
  EXPECT_TRUE(ctx.build.dev_url.find(":1420") != std::string::npos) << ctx.build.dev_url;
  EXPECT_EQ(ctx.bundle.icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                      "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_EQ(ctx.bundle.external_bins, std::vector<std::string>{"sidecar/sidecar"});
}

TEST(AppContext, DefinesTheOneMainWindow) {
  const AppContext ctx = build_app_context(testing::fixture_page_assets());
  ASSERT_EQ(ctx.windows.size(), 1u);
  const WindowDefinition& w = ctx.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Quillbay");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.width, 1000.0);
  EXPECT_EQ(w.height, 700.0);
  EXPECT_FALSE(w.x.has_value());
  EXPECT_FALSE(w.y.has_value());
  // Each size limit is optional, so the test checks that none of them is set.
  EXPECT_FALSE(w.min_width || w.min_height || w.max_width || w.max_height);
  EXPECT_FALSE(w.theme.has_value());
  EXPECT_FALSE(w.background_rgba.has_value());
  EXPECT_FALSE(w.user_agent || w.proxy_url || w.additional_browser_args || w.data_directory ||
               w.window_classname || w.parent);

  // Pairs each flag with its name, so a failing EXPECT says which flag differs.
  struct Flag {
    const char* name;
    bool value;
    bool expected;
  };
  const Flag flags[] = {
      {"create_at_startup", w.create_at_startup, true},
      {"center", w.center, false},
      {"resizable", w.resizable, true},
      {"maximizable", w.maximizable, true},
      {"minimizable", w.minimizable, true},
      {"closable", w.closable, true},
      {"maximized", w.maximized, false},
      {"fullscreen", w.fullscreen, false},
      {"visible", w.visible, true},
      {"focus", w.focus, true},
      {"focusable", w.focusable, true},
      {"decorations", w.decorations, true},
      {"shadow", w.shadow, true},
      {"transparent", w.transparent, false},
      {"always_on_top", w.always_on_top, false},
      {"always_on_bottom", w.always_on_bottom, false},
      {"visible_on_all_workspaces", w.visible_on_all_workspaces, false},
      {"skip_taskbar", w.skip_taskbar, false},
      {"content_protected", w.content_protected, false},
      {"prevent_overflow", w.prevent_overflow, false},
      {"drag_drop_enabled", w.drag_drop_enabled, true},
      {"zoom_hotkeys_enabled", w.zoom_hotkeys_enabled, false},
      {"devtools", w.devtools, false},
      {"use_https_scheme", w.use_https_scheme, false},
      {"incognito", w.incognito, false},
      {"browser_extensions_enabled", w.browser_extensions_enabled, false},
      {"javascript_enabled", w.javascript_enabled, true},
      {"allow_link_preview", w.allow_link_preview, true},
  };
  for (const Flag& f : flags) EXPECT_EQ(f.value, f.expected) << f.name;
}

TEST(AppContext, TakesOverTheAssetSetAndIconWithoutCopyingTheirData) {
  const AssetSet assets = testing::fixture_page_assets();
  const AppContext ctx = run_context_builder(assets);
  // Equal data pointers show that the context refers to the same entries and script hash storage
  // as the set it was given, not to copies.
  EXPECT_EQ(ctx.assets.table.entries().data(), assets.table.entries().data());
  EXPECT_EQ(ctx.assets.table.entries().size(), assets.table.entries().size());
  EXPECT_EQ(ctx.assets.script_hashes.data(), assets.script_hashes.data());
  EXPECT_TRUE(ctx.assets.page_hashes.empty());
  // The icon's pixel buffer is the same storage that default_window_icon returns.
  EXPECT_EQ(ctx.default_window_icon.rgba.data(), default_window_icon().rgba.data());
  EXPECT_EQ(ctx.permissions.allow.size(), 97u);
}

// Reads an image through ImageMagick as top-down 8-bit RGBA.
std::vector<std::uint8_t> read_rgba(const std::string& image) {
  // Single quotes carry paths with spaces through the shell, and discarding stderr keeps decoder
  // noise out of the test output.
  const std::string command = "convert '" + image + "' -depth 8 rgba:- 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  // If popen fails the result is empty, so the later comparison fails instead of the test
  // crashing.
  if (!pipe) return {};
  std::vector<std::uint8_t> out;
  std::array<std::uint8_t, 4096> buffer{};
  // Reads in 4096-byte chunks until fread returns 0, at end of output or on an error.
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
  }
  pclose(pipe);
  return out;
}

TEST(DefaultWindowIcon, Is16By16RgbaEqualToTheIconFiles16PixelImage) {
  // Stops this test early if convert is not on PATH, since the comparisons below need it.
  ASSERT_EQ(std::system("command -v convert >/dev/null 2>&1"), 0)
      << "this test needs ImageMagick's convert";
  const WindowIcon icon = default_window_icon();
  EXPECT_EQ(icon.width, 16u);
  EXPECT_EQ(icon.height, 16u);
  // 16 by 16 pixels at 4 bytes each comes to 1024 bytes.
  ASSERT_EQ(icon.rgba.size(), 1024u);
  const std::vector<std::uint8_t> pixels(icon.rgba.begin(), icon.rgba.end());

  // icon.ico's first image is the 16-pixel one; the png is where the window icon came from.
  const std::string icons = std::string(QUILLBAY_SOURCE_DIR) + "/icons/";
  EXPECT_EQ(read_rgba(icons + "icon.ico[0]"), pixels);
  EXPECT_EQ(read_rgba(icons + "16x16.png"), pixels);
  // Not a blank square: the picture has opaque and transparent pixels.
  bool opaque = false, transparent = false;
  // Starts at index 3 and steps by 4, so only the alpha byte of each pixel is visited.
  for (std::size_t i = 3; i < pixels.size(); i += 4) {
    opaque |= pixels[i] == 255;
    transparent |= pixels[i] == 0;
  }
  EXPECT_TRUE(opaque && transparent);
}

}  // namespace
}  // namespace quillbay::context
