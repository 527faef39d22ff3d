// The async runtime: worker threads for commands that compute, a separate blocking pool for
// credential-store calls and file scans, and on that pool one strand for the program's own
// files, so their reads and writes happen one at a time in the order they were asked for.
#pragma once

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <memory>

namespace zembra {

// Thread-safe. Jobs are detached: nothing waits for them here.
class Runtime {
 public:
  explicit Runtime(std::size_t workers = 4, std::size_t blocking = 8)
      : tasks_(workers), blocking_(blocking), files_(blocking_.get_executor()) {}
  ~Runtime() { join(); }

  template <class Fn>
  void spawn(Fn&& fn) {
    boost::asio::post(tasks_, std::forward<Fn>(fn));
  }
  template <class Fn>
  void spawn_blocking(Fn&& fn) {
    boost::asio::post(blocking_, std::forward<Fn>(fn));
  }
  // Runs `fn` on the blocking pool after every job spawned here before it has ended.
  template <class Fn>
  void spawn_file_job(Fn&& fn) {
    boost::asio::post(files_, std::forward<Fn>(fn));
  }
  boost::asio::thread_pool::executor_type executor() { return tasks_.get_executor(); }

  // Waits at most `bound` for every file job spawned before this call to end; answers whether
  // they all did.
  bool drain_files(std::chrono::milliseconds bound) {
    auto reached = std::make_shared<std::promise<void>>();
    std::future<void> done = reached->get_future();
    boost::asio::post(files_, [reached] { reached->set_value(); });
    return done.wait_for(bound) == std::future_status::ready;
  }

  // Waits for every job to end; used by tests and at shutdown.
  void join() {
    tasks_.join();
    blocking_.join();
  }

 private:
  boost::asio::thread_pool tasks_;
  boost::asio::thread_pool blocking_;
  boost::asio::strand<boost::asio::thread_pool::executor_type> files_;
};

}  // namespace zembra
