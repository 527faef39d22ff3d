// A test-only host for the end-to-end tests: serves the embedded web UI over HTTP on
// 127.0.0.1 and carries the real command handler over a WebSocket, so a browser runs the real
// page against the real native commands. The message formats are in PROTOCOL.md beside it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "app/app_config.hpp"
#include "app/app_state.hpp"
#include "lib/result.hpp"
#include "host/shell_host.hpp"

namespace zembra::bridge {

struct BridgeOptions {
  // How long a new WebSocket may take to send its hello before it is closed.
  std::chrono::milliseconds hello_timeout{5000};
};

class BridgeHost;

// Listens on 127.0.0.1 at a port the system picks. Network I/O, the answers to pages and every
// function given to `shell().post` run on one thread of the server's own, its UI loop.
// `shell()`'s members may be called from any thread. Destroying the server stops the loop,
// closes the MCP sessions, waits for command tasks still running and drops their answers.
class BridgeServer {
 public:
  // Opens the listening socket and starts the loop. Fails with the OS's text when the socket
  // cannot be opened, or when no random token can be drawn.
  static Result<std::unique_ptr<BridgeServer>> start(ApplicationContext context,
                                                     std::unique_ptr<AppState> state,
                                                     BridgeOptions options = {});
  ~BridgeServer();
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  std::uint16_t port() const;
  // 64 lowercase hex digits: 256 random bits, drawn anew for each server.
  const std::string& token() const;
  // "BRIDGE READY port=<port> token=<token>", without a line end.
  std::string ready_line() const;
  // The shell the commands get.
  ShellHost& shell();

 private:
  explicit BridgeServer(std::unique_ptr<BridgeHost> host);
  std::unique_ptr<BridgeHost> host_;
};

}  // namespace zembra::bridge
