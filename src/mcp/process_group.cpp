#include "mcp/process_group.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <memory>

namespace zembra::mcp {
namespace {

namespace asio = boost::asio;
using std::chrono::milliseconds;

// How long a server's process group has to end after SIGTERM before it is killed.
constexpr milliseconds kTermGrace{2'000};

// Reaps the leader if it has ended; true when the whole group is gone.
bool group_gone(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) > 0) {
  }
  return ::kill(-pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

McpLoop::McpLoop(http::SendLoop& sends) : sends_(sends), guard_(io_.get_executor()) {
  thread_ = std::thread([this] {
    while (true) {
      try {
        io_.run();
        return;
      } catch (...) {
        // A handler's bug must not stop every other session's pipes.
      }
    }
  });
  pthread_setname_np(thread_.native_handle(), "mcp-loop");
}

McpLoop::~McpLoop() { stop(); }

asio::io_context& McpLoop::io() {
  static std::once_flag ignore_sigpipe;
  // A write to a server that has exited must fail with EPIPE, not end the program.
  std::call_once(ignore_sigpipe, [] { std::signal(SIGPIPE, SIG_IGN); });
  return io_;
}

void McpLoop::track_group(pid_t pid) {
  std::scoped_lock l(mutex_);
  live_.insert(pid);
}

void McpLoop::forget_group(pid_t pid) {
  std::scoped_lock l(mutex_);
  live_.erase(pid);
}

// Polls the group on the loop until it is gone: SIGKILL after the grace period, and a bound
// after that, so nothing polls forever.
void McpLoop::reap_group(pid_t pid, std::chrono::steady_clock::time_point since) {
  if (group_gone(pid)) return forget_group(pid);
  auto waited = std::chrono::steady_clock::now() - since;
  if (waited > kTermGrace) ::kill(-pid, SIGKILL);
  if (waited > kTermGrace + std::chrono::seconds(30)) return forget_group(pid);
  auto timer = std::make_shared<asio::steady_timer>(io(), milliseconds(50));
  timer->async_wait([this, timer, pid, since](const boost::system::error_code&) { reap_group(pid, since); });
}

void McpLoop::end_group(pid_t pid) {
  ::kill(-pid, SIGTERM);
  asio::post(io(), [this, pid] { reap_group(pid, std::chrono::steady_clock::now()); });
}

void McpLoop::kill_server_processes() {
  std::scoped_lock l(mutex_);
  for (pid_t pid : live_) ::kill(-pid, SIGKILL);
}

std::size_t McpLoop::live_server_processes() {
  std::scoped_lock l(mutex_);
  return live_.size();
}

void McpLoop::stop() {
  kill_server_processes();
  guard_.reset();
  io_.stop();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

}  // namespace zembra::mcp
