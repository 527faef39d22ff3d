#include "mcp/process_group.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <memory>
#include <thread>

#include "mcp/session.hpp"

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

void forget_group(pid_t pid) {
  std::scoped_lock l(groups().mutex);
  groups().live.erase(pid);
}

// Polls the group on the loop until it is gone: SIGKILL after the grace period, and a bound
// after that, so nothing polls forever.
void reap_group(pid_t pid, std::chrono::steady_clock::time_point since) {
  if (group_gone(pid)) return forget_group(pid);
  auto waited = std::chrono::steady_clock::now() - since;
  if (waited > kTermGrace) ::kill(-pid, SIGKILL);
  if (waited > kTermGrace + std::chrono::seconds(30)) return forget_group(pid);
  auto timer = std::make_shared<asio::steady_timer>(Loop::shared().io(), milliseconds(50));
  timer->async_wait([timer, pid, since](const boost::system::error_code&) { reap_group(pid, since); });
}

}  // namespace

Loop& Loop::shared() {
  static Loop* loop = new Loop;
  return *loop;
}

Loop::Loop() : guard_(io_.get_executor()) {
  // A write to a server that has exited must fail with EPIPE, not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  std::thread([this] {
    while (true) {
      try {
        io_.run();
        return;
      } catch (...) {
        // A handler's bug must not stop every other session's pipes.
      }
    }
  }).detach();
}

Groups& groups() {
  static Groups* g = new Groups;
  return *g;
}

void end_group(pid_t pid) {
  ::kill(-pid, SIGTERM);
  asio::post(Loop::shared().io(), [pid] { reap_group(pid, std::chrono::steady_clock::now()); });
}

void kill_server_processes() {
  std::scoped_lock l(groups().mutex);
  for (pid_t pid : groups().live) ::kill(-pid, SIGKILL);
}

std::size_t live_server_processes() {
  std::scoped_lock l(groups().mutex);
  return groups().live.size();
}

}  // namespace zembra::mcp
