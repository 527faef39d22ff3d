#include "app/app_state.hpp"

#include <cstdlib>

#include "cookies/cookie_file.hpp"
#include "app/app_config.hpp"
#include "http/send_loop.hpp"
#include "lib/files.hpp"

namespace zembra {

namespace fs = std::filesystem;

AppState::AppState()
    : send_loop(std::make_unique<http::SendLoop>()),
      mcp_loop(std::make_unique<mcp::McpLoop>(*send_loop)),
      credentials(open_system_credential_store()),
      proxy_password(std::make_unique<ProxyPassword>(*credentials)) {}

AppState::~AppState() { stop(); }

void AppState::stop() {
  // The proxy password and the credential store hold no thread: they stay until the state
  // goes, for a command that is still running.
  sessions.close_all();
  if (mcp_loop) mcp_loop->stop();
  if (send_loop) send_loop->stop();
}

Result<fs::path> app_data_dir(std::string_view identifier) {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // XDG base directory rules: a relative XDG_DATA_HOME is to be ignored.
  if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / identifier;
  const char* home = std::getenv("HOME");
  if (home && *home && fs::path(home).is_absolute())
    return fs::path(home) / ".local" / "share" / identifier;
  return std::unexpected(std::string("Could not find the application data folder: HOME is not set"));
}

Result<std::unique_ptr<AppState>> setup_app(const AppConfig& config) {
  auto dir = app_data_dir(config.identifier);
  if (!dir) return std::unexpected(dir.error());
  auto held = lock_data_folder(*dir);
  if (!held) return std::unexpected(held.error());
  if (auto* in_use = std::get_if<FolderInUse>(&*held))
    return std::unexpected(already_running_text(*dir, in_use->pid));
  return setup_app(std::move(std::get<DataFolderLock>(*held)));
}

Result<std::unique_ptr<AppState>> setup_app(DataFolderLock lock) {
  const fs::path dir = lock.dir();
  if (Status s = create_data_folder(dir); !s) return std::unexpected(s.error());
  // A write killed part way leaves its file under a name no later write takes again.
  remove_leftover_temporary_files(dir);
  // libcurl and the trusted roots load on the send loop's own thread meanwhile.
  auto state = std::make_unique<AppState>();
  state->data_dir = dir;
  state->folder_lock = std::move(lock);
  cookies::LoadedCookies loaded = cookies::load_cookie_jar(dir);
  state->cookies = std::move(loaded.jar);
  if (loaded.notice) state->notices.push_back(std::move(*loaded.notice));
  return state;
}

}  // namespace zembra
