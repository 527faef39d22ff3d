/*
 * Finds the application's data folder, creates it and builds the state object that holds its path.
 * The state is allocated only after the path is known and the folder exists, so a failure at
 * either step returns an error and no state, though parent folders already made stay on disk.
 */
#include "lib/app_state.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "lib/app_config.hpp"
#include "lib/os_error.hpp"

namespace zembra {

namespace fs = std::filesystem;

Result<fs::path> app_data_dir(std::string_view identifier) {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // The base directory spec says a relative XDG_DATA_HOME is to be ignored.
  if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / identifier;
  const char* home = std::getenv("HOME");
  if (home && *home && fs::path(home).is_absolute())
    return fs::path(home) / ".local" / "share" / identifier;
  return std::unexpected(std::string("Could not find the application data folder: HOME is not set"));
}

namespace {

// mkdir -p, where only the folders we create get `mode`; an existing folder is success.
Status create_folder_tree(const fs::path& dir, mode_t mode) {
  std::error_code ec;
  fs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir && !fs::is_directory(parent, ec)) {
    if (Status s = create_folder_tree(parent, 0755); !s) return s;
  }
  // Tries mkdir without a check beforehand, so a folder made meanwhile by another process still
  // counts as success. errno is saved before is_directory can change it.
  if (::mkdir(dir.c_str(), mode) == 0) return {};
  int err = errno;
  if (err == EEXIST && fs::is_directory(dir, ec)) return {};
  // A plain file in the way is reported as "not a directory".
  if (err == EEXIST) err = ENOTDIR;
  return std::unexpected("Could not create " + dir.string() + ": " + os_error_text(err));
}

}  // namespace

Result<std::unique_ptr<AppState>> setup_app(const AppConfig& config) {
  auto dir = app_data_dir(config.identifier);
  if (!dir) return std::unexpected(dir.error());
  if (Status s = create_folder_tree(*dir, 0700); !s) return std::unexpected(s.error());
  auto state = std::make_unique<AppState>();
  state->data_dir = *dir;
  return state;
}

}  // namespace zembra
