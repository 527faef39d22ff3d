// The fixed description of the program that the shell is built from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/assets.hpp"
#include "app/permissions.hpp"

namespace zembra {

// One window the shell creates at start-up. Sizes are logical pixels; every option
// not listed keeps the shell's default (resizable, decorated, visible, focused, not centred).
struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  bool create = true;
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool drag_drop_enabled = true;
  bool resizable = true;
  bool center = false;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::optional<std::string> csp;
  std::string dev_url;
  std::filesystem::path frontend_dist;
  std::vector<std::string> bundle_icons;
  // Plugin name to its settings, members in the order they were written.
  nlohmann::ordered_json plugins = nlohmann::ordered_json::object();

  // True when the plugin sections have an entry named "updater", whatever its value.
  bool has_updater() const { return plugins.is_object() && plugins.contains("updater"); }
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string native_name;
  std::string copyright;
};

// Read-only for the life of the process once built.
struct ApplicationContext {
  AppConfig config;
  PackageInfo package;
  // PNG bytes of the icon every window uses unless it sets its own; none when unreadable.
  std::optional<std::vector<std::uint8_t>> default_window_icon;
  PermissionTable permissions;
  std::unique_ptr<AssetProvider> assets;
};

// Builds the context from the configuration compiled into the program and the embedded
// web UI. Throws on a malformed constant (which the tests rule out); start-up turns that
// into a fatal error.
ApplicationContext build_generated_context(WebAssetBundle assets);

// The configuration compiled into the program (config/app.json).
AppConfig app_config_from_json(std::string_view text);
PackageInfo package_info_from_json(std::string_view text);

// Parses "MAJOR.MINOR.PATCH[-pre][+build]"; nothing when it is not a version.
std::optional<SemVer> parse_semver(std::string_view text);
std::string to_string(const SemVer& v);

}  // namespace zembra
