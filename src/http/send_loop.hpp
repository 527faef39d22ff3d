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

  // Starts the loop's thread and returns at once; the thread sets libcurl up when the first
  // job is posted.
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

  // Loads libcurl's TLS set-up (the trusted roots) at the loop's next moment with nothing
  // running, once, so that the first send over TLS pays no more than a new connection does.
  // The program asks for it at the first sign that someone uses a window: a window nobody has
  // touched, or a process that makes one send and ends, holds none of it. Any thread.
  void warm_up();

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
  // Without a multi handle: waits for a job or the stop; false once stopping.
  bool wait_for_job();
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
  // Wakes the loop while it has no multi handle: before its first job, or when libcurl could
  // not give it one.
  std::condition_variable no_multi_;

  // The loop's thread only.
  std::unordered_map<CURL*, Done> running_;
  // Every socket libcurl opened and has not closed; true once we shut it down because its
  // peer closed it while it sat idle.
  std::unordered_map<curl_socket_t, bool> sockets_;
  struct WarmUp;
  WarmUp* warm_up_ = nullptr;
  bool warm_up_asked_ = false;
  bool warm_up_due_ = false;  // asked for, until the loop next finds nothing running

  std::thread thread_;
};

}  // namespace zembra::http
