// The state the native side shares between commands for the life of the process.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "lib/result.hpp"
#include "http/send_table.hpp"
#include "mcp/session_table.hpp"

namespace zembra {

struct AppConfig;

// Created once by `setup_app` and never replaced; members carry their own locks.
struct AppState {
  std::filesystem::path data_dir;
  http::SendTable requests;
  mcp::SessionTable sessions;
};

// The application data folder: `$XDG_DATA_HOME` (else `$HOME/.local/share`) joined with
// the identifier. Fails when neither variable gives an absolute folder.
Result<std::filesystem::path> app_data_dir(std::string_view identifier);

// Creates the data folder (and its missing parents) with mode 0700 and builds the state.
Result<std::unique_ptr<AppState>> setup_app(const AppConfig& config);

}  // namespace zembra
