// Folders of the current user that other applications keep their data in.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace zembra {

// Reads an environment variable.
using EnvReader = std::function<std::optional<std::string>(const char* name)>;
EnvReader process_env();

// Where desktop applications keep per-user settings that roam with the user: APPDATA when it
// is set (Windows); else the XDG configuration folder (Linux: XDG_CONFIG_HOME, or ~/.config),
// which is where the same applications keep them there.
std::filesystem::path roaming_app_data_dir(const EnvReader& env);

}  // namespace zembra
