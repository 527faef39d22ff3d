// The thread every send's exchanges run on: one libcurl multi handle driven by one event loop,
// so a send that waits for its server holds no thread, and all sends share one connection
// cache and one loaded set of trusted roots.
#pragma once

#include <curl/curl.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace zembra::http {

// `post` may be called from any thread; `add` and `remove` only from jobs and callbacks that
// run on the loop's thread.
class SendLoop {
 public:
  using Job = std::move_only_function<void()>;
  using Done = std::move_only_function<void(CURLcode)>;

  // Starts the loop's thread and returns at once: the thread initialises libcurl and, once
  // nothing is running, loads the TLS set-up, so the first send pays no more than a new
  // connection does.
  SendLoop();
  // `stop`.
  ~SendLoop();
  SendLoop(const SendLoop&) = delete;
  SendLoop& operator=(const SendLoop&) = delete;

  // Runs `job` on the loop's thread soon, in the order posted; once the loop is stopping the
  // job is dropped unrun.
  void post(Job job);

  // Stops the loop's thread and waits for it: exchanges still running are stopped (their
  // connections closed, their `done` dropped uncalled) and jobs not yet run are dropped.
  // Stopping twice is harmless; not from the loop's thread.
  void stop();

  // Starts the exchange of `easy`; `done` is called on the loop's thread with libcurl's result
  // when it ends. False when libcurl refuses the handle (`done` is then dropped uncalled).
  bool add(CURL* easy, Done done);
  // Stops the exchange of `easy` if it still runs; its connection is closed and `done` is
  // dropped uncalled.
  void remove(CURL* easy);

 private:
  void run();
  // True once the destructor asked the thread to end.
  bool stopping();
  // On the loop's thread, as it ends: every exchange and job is let go of.
  void drop_everything();
  void run_jobs();
  void finish_done_transfers();
  // Loads libcurl's TLS set-up (the trusted roots) with an exchange that ends at its first
  // TLS message, so the first real send over TLS does not pay for it.
  void warm_up_tls();
  void after_poll(std::vector<curl_waitfd>& watched);
  // Lets go of kept connections whose servers have closed them.
  void close_dead_idle_connections();

  static curl_socket_t open_socket(void* loop, curlsocktype purpose, struct curl_sockaddr* address);
  static int close_socket(void* loop, curl_socket_t socket);

  std::mutex mutex_;
  CURLM* multi_ = nullptr;  // set once by the loop's thread under mutex_, then never changed
  std::vector<Job> inbox_;  // guarded by mutex_
  bool stopping_ = false;   // guarded by mutex_
  std::condition_variable no_multi_;  // wakes the loop when libcurl could not give it a handle

  // The loop's thread only.
  std::unordered_map<CURL*, Done> running_;
  // Every socket libcurl opened and has not closed; true once we shut it down because its
  // peer closed it while it sat idle.
  std::unordered_map<curl_socket_t, bool> sockets_;
  struct WarmUp;
  WarmUp* warm_up_ = nullptr;
  bool warm_up_due_ = true;  // until the loop first finds nothing running

  std::thread thread_;
};

}  // namespace zembra::http
