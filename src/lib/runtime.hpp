// The async runtime: worker threads for commands that run as tasks, and a separate
// blocking pool for credential-store calls and file scans.
#pragma once

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <functional>

namespace zembra {

// Thread-safe. Jobs are detached: nothing waits for them here.
class Runtime {
 public:
  explicit Runtime(std::size_t workers = 4, std::size_t blocking = 8)
      : tasks_(workers), blocking_(blocking) {}
  ~Runtime() { join(); }

  template <class Fn>
  void spawn(Fn&& fn) {
    boost::asio::post(tasks_, std::forward<Fn>(fn));
  }
  template <class Fn>
  void spawn_blocking(Fn&& fn) {
    boost::asio::post(blocking_, std::forward<Fn>(fn));
  }
  boost::asio::thread_pool::executor_type executor() { return tasks_.get_executor(); }

  // Waits for every job to end; used by tests and at shutdown.
  void join() {
    tasks_.join();
    blocking_.join();
  }

 private:
  boost::asio::thread_pool tasks_;
  boost::asio::thread_pool blocking_;
};

}  // namespace zembra
