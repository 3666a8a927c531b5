/*
 * Assembles the fixed application description from the constants below and the asset set handed
 * in. Two constants pass through parse_dev_url and parse_version, which throw std::runtime_error
 * on bad text, so a broken constant shows up when the context is built rather than later in the
 * shell. Every member not set here keeps its default from app_context.hpp.
 */
#include "context/app_context.hpp"

#include <charconv>
#include <stdexcept>
#include <utility>

namespace quillbay::context {
namespace {

constexpr std::string_view kProductName = "Quillbay";
constexpr std::string_view kVersion = "0.1.0";
constexpr std::string_view kIdentifier = "com.quillbay.app";
constexpr std::string_view kDevUrl = "http://localhost:1420/";

// "major.minor.patch" with optional "-pre" and "+build"; throws on anything else.
Version parse_version(std::string_view text) {
  Version v;
  std::string_view rest = text;
  // '+' is split off before '-', so a hyphen inside the build part stays there: "1.2.3-rc+b-5"
  // gives pre "rc" and build "b-5".
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(rest.substr(dash + 1));
    rest = rest.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    auto dot = rest.find('.');
    std::string_view number = i < 2 ? rest.substr(0, dot) : rest;
    // The first two numbers each need a following dot. An empty number, or one with a leading zero
    // such as "01.2.3", is refused.
    if ((i < 2 && dot == std::string_view::npos) || number.empty() ||
        (number.size() > 1 && number[0] == '0')) {
      throw std::runtime_error("invalid package version: " + std::string(text));
    }
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), *parts[i]);
    if (ec != std::errc() || end != number.data() + number.size()) {
      throw std::runtime_error("invalid package version: " + std::string(text));
    }
    if (i < 2) rest = rest.substr(dot + 1);
  }
  return v;
}

// A development server address must be an absolute http(s) address with a host.
std::string parse_dev_url(std::string_view text) {
  std::string_view rest;
  if (text.starts_with("http://")) {
    rest = text.substr(7);
  } else if (text.starts_with("https://")) {
    rest = text.substr(8);
  }
  if (rest.empty() || rest.front() == '/' || rest.front() == ':') {
    throw std::runtime_error("invalid development server address: " + std::string(text));
  }
  return std::string(text);
}

WindowDefinition main_window() {
  WindowDefinition w;
  w.label = "main";
  w.title = std::string(kProductName);
  w.url = "index.html";
  w.width = 1000;
  w.height = 700;
  return w;
}

}  // namespace

AppContext build_app_context(AssetSet assets) {
  AppContext ctx;
  ctx.product_name = std::string(kProductName);
  ctx.version = std::string(kVersion);
  ctx.identifier = std::string(kIdentifier);
  ctx.windows.push_back(main_window());
  ctx.build.frontend_dist = "../dist";
  ctx.build.dev_url = parse_dev_url(kDevUrl);
  ctx.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                      "icons/icon.ico"};
  ctx.bundle.external_bins = {"sidecar/sidecar"};
  ctx.assets = std::move(assets);
  ctx.package_info.name = std::string(kProductName);
  ctx.package_info.version = parse_version(kVersion);
  ctx.package_info.build_name = "desktop-app";
  ctx.permissions = build_permission_table();
  ctx.default_window_icon = default_window_icon();
  return ctx;
}

AppContext run_context_builder(AssetSet assets) { return build_app_context(std::move(assets)); }

}  // namespace quillbay::context
