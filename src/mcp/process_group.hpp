// The thread that runs MCP servers' pipes and reply time-outs, and the process groups of the
// servers that sessions started: each server runs in a group of its own, so that the whole
// tree it starts can be ended together.
#pragma once

#include <sys/types.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <mutex>
#include <set>
#include <thread>

#include "http/send_loop.hpp"

namespace zembra::mcp {

// The sessions' loop: its thread runs the child processes' pipes and the reply time-outs, and
// it keeps the process groups of the servers started on it. HTTP sessions exchange on
// `sends`, which must outlive it. Sessions made on a loop must not outlive it.
class McpLoop {
 public:
  explicit McpLoop(http::SendLoop& sends);
  // `stop`.
  ~McpLoop();
  McpLoop(const McpLoop&) = delete;
  McpLoop& operator=(const McpLoop&) = delete;

  // The first use makes a write to a server that has exited fail with EPIPE instead of
  // ending the program.
  boost::asio::io_context& io();
  http::SendLoop& sends() { return sends_; }

  // Keeps the group led by `pid` until it is reaped.
  void track_group(pid_t pid);
  // Asks the group led by `pid` to end (SIGTERM) and reaps it on the loop: SIGKILL after a
  // grace period, and a bound after that, so nothing polls forever.
  void end_group(pid_t pid);

  // Kills every server process group not reaped yet, without waiting for any of them. For the
  // program's exit, after the sessions were closed: the groups are not given the grace period
  // a disconnect gives them.
  void kill_server_processes();
  // How many server process groups are still running or not yet reaped.
  std::size_t live_server_processes();

  // Kills every server process group left, stops the thread and waits for it. What its work
  // still held is let go of when the loop is destroyed. Stopping twice is harmless.
  void stop();

 private:
  void reap_group(pid_t pid, std::chrono::steady_clock::time_point since);
  void forget_group(pid_t pid);

  http::SendLoop& sends_;
  std::mutex mutex_;
  std::set<pid_t> live_;  // guarded by mutex_
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::thread thread_;
};

}  // namespace zembra::mcp
