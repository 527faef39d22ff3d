// The state the native side shares between commands for the life of the process.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/instance.hpp"
#include "app/proxy_password.hpp"
#include "app/store_read_ahead.hpp"
#include "cookies/cookie_jar.hpp"
#include "lib/result.hpp"
#include "http/send_loop.hpp"
#include "http/send_table.hpp"
#include "mcp/process_group.hpp"
#include "mcp/session_table.hpp"
#include "secrets/credentials.hpp"

namespace zembra {

struct AppConfig;

// Created once by `setup_app` and never replaced; members carry their own locks.
//
// It owns the process-wide services, created in the order they are declared (each may use the
// ones before it): the send loop (its thread starts at once and loads the TLS set-up at its
// first idle moment), the MCP sessions' loop with the servers' process groups, the credential
// store and the proxy password kept in it. `stop` ends them in the reverse order.
struct AppState {
  AppState();
  // `stop`.
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // For the program's exit: closes every MCP session, kills the servers' process groups and
  // stops the MCP loop, then stops the send loop (a send still running is dropped unanswered).
  // Waits for no server. Stopping twice is harmless.
  void stop();

  std::unique_ptr<http::SendLoop> send_loop;
  std::unique_ptr<mcp::McpLoop> mcp_loop;
  std::unique_ptr<CredentialStore> credentials;
  std::unique_ptr<ProxyPassword> proxy_password;

  std::filesystem::path data_dir;
  // This process's hold on `data_dir`, kept for the life of the state.
  DataFolderLock folder_lock;
  // Never null; shared with the sends that use cookies.
  std::shared_ptr<cookies::CookieJar> cookies = std::make_shared<cookies::CookieJar>();
  http::SendTable requests;
  mcp::SessionTable sessions;
  // Sentences for the user about what start-up found (a damaged cookies.json); set by
  // `setup_app` and not changed afterwards.
  std::vector<std::string> notices;
  // The stores read at start, before the page asks (`start_store_read_ahead`).
  StoreReadAhead read_ahead;
  // Set once the main window begins to close: from then on no send starts (a collection run
  // still going is stopped by its page, and a send it asks for meanwhile is answered cancelled).
  std::atomic<bool> closing{false};
};

// The application data folder: `$XDG_DATA_HOME` (else `$HOME/.local/share`) joined with
// the identifier. Fails when neither variable gives an absolute folder.
Result<std::filesystem::path> app_data_dir(std::string_view identifier);

// Creates the data folder (and its missing parents) with mode 0700, or takes group and others'
// access away from the existing one, and builds the state, with the cookie jar loaded from its
// cookies.json and the loader's notice, if any, in `notices`. Takes the folder's lock first
// (`lock_data_folder`) and touches nothing when another process holds it: fails with
// `already_running_text`.
Result<std::unique_ptr<AppState>> setup_app(const AppConfig& config);
// The same on the data folder this process has already taken.
Result<std::unique_ptr<AppState>> setup_app(DataFolderLock lock);

}  // namespace zembra
