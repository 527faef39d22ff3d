// zembra_test_bridge: the bridge host as a program for the end-to-end runner. It prints one
// READY line, serves until its standard input ends (the runner closed it or died) or
// 30 minutes have passed, then exits 0. With `--command-table` it prints the program's commands
// and the keys each takes as one JSON line instead, for the web UI's contract test.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <string_view>
#include <cstdio>

#include "bridge/bridge_server.hpp"
#include "app/app_config.hpp"
#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "app/assets.hpp"
#include "app/startup.hpp"
#include "app/builtins.hpp"
#include "updater/updater.hpp"

namespace {

constexpr auto kMaxLifetime = std::chrono::minutes(30);

// Returns when standard input reaches its end or fails, or at `deadline`.
void wait_for_end_of_input(std::chrono::steady_clock::time_point deadline) {
  char buffer[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd in{STDIN_FILENO, POLLIN, 0};
    int ready = ::poll(&in, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return;
    if (ready == 0) continue;  // the deadline check above ends the wait
    if (in.revents & POLLNVAL) return;
    // Whatever the runner writes is ignored; only its end matters. POLLHUP still reads 0.
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n == 0) return;
    if (n < 0 && errno != EINTR && errno != EAGAIN) return;
  }
}

// [{"name": "store_read", "args": ["name"]}, ...] in the table's order.
std::string command_table_json() {
  zembra::OrderedJson table = zembra::OrderedJson::array();
  for (const zembra::CommandRow& row : zembra::command_table()) {
    zembra::OrderedJson args = zembra::OrderedJson::array();
    for (std::string_view key : row.keys)
      if (!key.empty()) args.push_back(key);
    table.push_back({{"name", row.name}, {"args", std::move(args)}});
  }
  return table.dump();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zembra;
  if (argc == 2 && std::string_view(argv[1]) == "--command-table") {
    std::printf("%s\n", command_table_json().c_str());
    return 0;
  }
  if (argc != 1) {
    std::fprintf(stderr, "usage: zembra_test_bridge [--command-table]\n");
    return 2;
  }
  // A runner that went away must not kill us with a signal while we write to it.
  std::signal(SIGPIPE, SIG_IGN);

  WebAssetBundle assets = embedded_web_assets();
  Result<ApplicationContext> ctx =
      run_context_thread([assets]() mutable { return build_generated_context(std::move(assets)); });
  if (!ctx) {
    std::fprintf(stderr, "%s\n", ctx.error().c_str());
    return kExitFatal;
  }
  auto state = setup_app(ctx->config);
  if (!state) {
    std::fprintf(stderr, "error while setting up Zembra: %s\n", state.error().c_str());
    return kExitFatal;
  }
  // The updater's checks stay on this machine: a closed loopback port refuses them.
  install_updater(std::make_shared<updater::Updater>(
      updater::UpdaterConfig{.endpoint = "https://127.0.0.1:9/zembra/updates/latest.json",
                             .public_key = ctx->config.plugins["updater"].value("pubkey", ""),
                             .current_version = to_string(ctx->package.version),
                             .executable = updater::own_executable()},
      *(*state)->send_loop));
  auto deadline = std::chrono::steady_clock::now() + kMaxLifetime;
  auto server = bridge::BridgeServer::start(std::move(*ctx), std::move(*state));
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().c_str());
    return kExitFatal;
  }
  std::printf("%s\n", (*server)->ready_line().c_str());
  std::fflush(stdout);

  wait_for_end_of_input(deadline);
  server->reset();
  return 0;
}
