// Round trips of `tools/call echo` against the MCP reference server, over standard streams
// or Streamable HTTP, through the program's own sessions. Run by hand (README.md beside it).
//   mcp_bench stdio|http [calls]
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>

#include "mcp/session.hpp"

using namespace zembra;

namespace {

const std::string kRoot = ZEMBRA_SOURCE_DIR;

// Starts the loopback wrapper of the reference server in Streamable HTTP mode; its port, or 0.
int start_http_server(pid_t& pid, int& stdin_fd) {
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) return 0;
  pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[1]);
    ::close(out[0]);
    ::chdir(kRoot.c_str());
    std::string script = kRoot + "/tests/native/mcp/servers/loopback-everything.mjs";
    ::execlp("node", "node", script.c_str(), "streamableHttp", nullptr);
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  stdin_fd = in[1];
  FILE* lines = ::fdopen(out[0], "r");
  char line[512];
  while (std::fgets(line, sizeof line, lines))
    if (std::string(line).starts_with("LISTENING ")) return std::atoi(line + 10);
  return 0;
}

Result<Json> call(mcp::SessionTable& table, const Json& params) {
  std::promise<Result<Json>> promise;
  auto future = promise.get_future();
  mcp::request(table, "bench", "tools/call", params, [&](Result<Json> r) { promise.set_value(std::move(r)); });
  return future.get();
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "stdio";
  int calls = argc > 2 ? std::atoi(argv[2]) : 1000;
  mcp::ConnectConfig config;
  config.sessionId = "bench";
  config.clientVersion = "bench";
  pid_t server = -1;
  int server_stdin = -1;
  if (mode == "http") {
    int port = start_http_server(server, server_stdin);
    if (!port) return std::fprintf(stderr, "the server did not start\n"), 1;
    config.transport = "http";
    config.url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
  } else {
    config.transport = "stdio";
    config.command = "node";
    config.args = {kRoot + "/node_modules/@modelcontextprotocol/server-everything/dist/index.js", "stdio"};
  }
  http::SendLoop sends;
  mcp::McpLoop loop(sends);
  mcp::SessionTable table;
  auto connected = mcp::connect_session(loop, config, table, nullptr);
  if (!connected) return std::fprintf(stderr, "connect: %s\n", connected.error().c_str()), 1;
  Json params = {{"name", "echo"}, {"arguments", {{"message", "hello"}}}};
  // A few calls first, so the server's code is warm for both clients alike.
  for (int i = 0; i < 20; ++i) (void)call(table, params);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) {
    auto r = call(table, params);
    if (!r) return std::fprintf(stderr, "call %d: %s\n", i, r.error().c_str()), 1;
  }
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("zembra %s: %d calls in %.0f ms (%.3f ms each)\n", mode.c_str(), calls, ms, ms / calls);
  mcp::disconnect(table, "bench");
  if (server > 0) {
    ::close(server_stdin);
    ::waitpid(server, nullptr, 0);
  }
  return 0;
}
