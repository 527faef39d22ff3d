/*
 * Works out the settings folder from environment variables that are read through a function the
 * caller passes in, so the choice does not depend on the real process environment.
 */
#include "lib/user_dirs.hpp"

#include <cstdlib>

namespace zembra {

EnvReader process_env() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
}

std::filesystem::path roaming_app_data_dir(const EnvReader& env) {
  if (auto appdata = env("APPDATA")) return *appdata;
  // Empty counts as unset here, so the search moves on to HOME.
  if (auto config = env("XDG_CONFIG_HOME"); config && !config->empty()) return *config;
  if (auto home = env("HOME"); home && !home->empty()) return std::filesystem::path(*home) / ".config";
  return std::filesystem::path(env("USERPROFILE").value_or("")) / "AppData/Roaming";
}

}  // namespace zembra
