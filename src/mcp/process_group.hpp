// The thread that runs MCP servers' pipes and reply time-outs, and the process groups of the
// servers that sessions started: each server runs in a group of its own, so that the whole
// tree it starts can be ended together.
#pragma once

#include <sys/types.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <mutex>
#include <set>

namespace zembra::mcp {

// The thread that runs the child processes' pipes and the reply time-outs. Started on first
// use and never stopped: a session may still be ending while the process exits.
class Loop {
 public:
  static Loop& shared();
  boost::asio::io_context& io() { return io_; }

 private:
  Loop();
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
};

// The process groups of started servers that have not been reaped yet, by their leader's pid.
struct Groups {
  std::mutex mutex;
  std::set<pid_t> live;  // guarded by mutex
};
Groups& groups();

// Asks the group led by `pid` to end (SIGTERM) and reaps it on the loop: SIGKILL after a grace
// period, and a bound after that, so nothing polls forever.
void end_group(pid_t pid);

}  // namespace zembra::mcp
