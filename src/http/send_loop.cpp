#include "http/send_loop.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <exception>

#include "http/transfer.hpp"

namespace zembra::http {
namespace {

// Idle connections kept for reuse, over every server.
constexpr long kMaxIdleConnections = 32;
// The longest the loop sleeps without a reason; libcurl's own timers wake it sooner.
constexpr int kPollMs = 1000;
// The warm-up exchange never waits for longer than this.
constexpr long kWarmUpTimeoutMs = 5000;

// Whatever a job or a callback throws ends that job, never the loop.
template <class Fn>
void run_guarded(const char* what, Fn&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zembra: %s on the send loop failed: %s\n", what, e.what());
  } catch (...) {
    std::fprintf(stderr, "zembra: %s on the send loop failed\n", what);
  }
}

}  // namespace

// A loopback listener that takes the warm-up's connection and closes it once the first TLS
// message arrives: by then libcurl has built its TLS context and loaded the trusted roots
// into the multi handle's cache.
struct SendLoop::WarmUp {
  int listener = -1;
  int peer = -1;
  CurlEasy easy;

  ~WarmUp() {
    if (peer >= 0) ::close(peer);
    if (listener >= 0) ::close(listener);
  }
};

SendLoop::SendLoop() {
  thread_ = std::thread([this] { run(); });
  pthread_setname_np(thread_.native_handle(), "send-loop");
}

SendLoop::~SendLoop() { stop(); }

void SendLoop::stop() {
  {
    std::scoped_lock l(mutex_);
    stopping_ = true;
    if (multi_)
      curl_multi_wakeup(multi_);
    else
      no_multi_.notify_one();
  }
  if (thread_.joinable()) thread_.join();
}

void SendLoop::post(Job job) {
  // A refused job is destroyed as this returns, after the lock is let go: what it holds may
  // post again.
  std::scoped_lock l(mutex_);
  if (stopping_) return;
  inbox_.push_back(std::move(job));
  if (multi_)
    curl_multi_wakeup(multi_);
  else
    no_multi_.notify_one();
}

bool SendLoop::stopping() {
  std::scoped_lock l(mutex_);
  return stopping_;
}

void SendLoop::warm_up() {
  post([this] {
    if (warm_up_asked_) return;
    warm_up_asked_ = true;
    warm_up_due_ = true;
  });
}

bool SendLoop::add(CURL* easy, Done done) {
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &SendLoop::open_socket);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &SendLoop::close_socket);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
  if (!multi_ || curl_multi_add_handle(multi_, easy) != CURLM_OK) return false;
  running_.emplace(easy, std::move(done));
  return true;
}

void SendLoop::remove(CURL* easy) {
  if (running_.erase(easy) == 0) return;
  // Removing an unfinished exchange closes its connection.
  curl_multi_remove_handle(multi_, easy);
}

curl_socket_t SendLoop::open_socket(void* loop_ptr, curlsocktype, struct curl_sockaddr* address) {
  auto* loop = static_cast<SendLoop*>(loop_ptr);
  int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd < 0) return CURL_SOCKET_BAD;
  loop->sockets_[fd] = false;
  return fd;
}

int SendLoop::close_socket(void* loop_ptr, curl_socket_t socket) {
  static_cast<SendLoop*>(loop_ptr)->sockets_.erase(socket);
  return ::close(socket);
}

void SendLoop::run_jobs() {
  std::vector<Job> jobs;
  {
    std::scoped_lock l(mutex_);
    jobs.swap(inbox_);
  }
  for (Job& job : jobs) run_guarded("a job", job);
}

void SendLoop::finish_done_transfers() {
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
    if (msg->msg != CURLMSG_DONE) continue;
    CURL* easy = msg->easy_handle;
    CURLcode result = msg->data.result;
    auto it = running_.find(easy);
    if (it == running_.end()) continue;
    Done done = std::move(it->second);
    running_.erase(it);
    curl_multi_remove_handle(multi_, easy);
    run_guarded("the end of an exchange", [&] { done(result); });
  }
}

void SendLoop::warm_up_tls() {
  auto warm = std::make_unique<WarmUp>();
  warm->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (warm->listener < 0 ||
      ::bind(warm->listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(warm->listener, 1) != 0 ||
      ::getsockname(warm->listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return;
  warm->easy.reset(curl_easy_init());
  if (!warm->easy) return;
  CURL* h = warm->easy.get();
  std::string url = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, kWarmUpTimeoutMs);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  warm_up_ = warm.get();
  bool added = add(h, [this, warm = warm.release()](CURLcode) {
    warm_up_ = nullptr;
    delete warm;
  });
  if (!added) warm_up_ = nullptr;
}

void SendLoop::after_poll(std::vector<curl_waitfd>& watched) {
  for (const curl_waitfd& w : watched) {
    if (w.revents == 0 || !warm_up_) continue;
    if (w.fd == warm_up_->listener && warm_up_->peer == -1) {
      warm_up_->peer = ::accept4(warm_up_->listener, nullptr, nullptr, SOCK_CLOEXEC);
    } else if (w.fd == warm_up_->peer) {
      // The first TLS message is here: the warm-up has done its work.
      ::close(warm_up_->peer);
      warm_up_->peer = -2;
    }
  }
}

void SendLoop::close_dead_idle_connections() {
  // Only while nothing runs is every connection idle, so a hang-up seen here is never the end
  // of a response still being read.
  if (!running_.empty()) return;
  std::vector<pollfd> idle;
  for (const auto& [fd, shut] : sockets_)
    if (!shut) idle.push_back({fd, POLLRDHUP, 0});
  if (idle.empty() || ::poll(idle.data(), idle.size(), 0) <= 0) return;
  for (const pollfd& p : idle) {
    if (!(p.revents & (POLLRDHUP | POLLHUP | POLLERR))) continue;
    // The server closed a connection we keep for reuse. libcurl would find out only when a
    // send wanted it; until then the socket would sit in CLOSE-WAIT. Shutting it down ends
    // the TCP connection now; libcurl sees it dead and closes it at its next look.
    ::shutdown(p.fd, SHUT_RDWR);
    sockets_[p.fd] = true;
  }
}

bool SendLoop::wait_for_job() {
  std::unique_lock l(mutex_);
  no_multi_.wait(l, [this] { return !inbox_.empty() || stopping_; });
  return !stopping_;
}

void SendLoop::run() {
  // libcurl, and the TLS library under it, are set up for the first job: a loop that is
  // never used (a window nobody sends from yet) holds none of their memory.
  if (!wait_for_job()) return drop_everything();
  init_curl_once();
  CURLM* multi = curl_multi_init();
  if (!multi) {
    // Nothing can be sent; every job still runs, and every exchange is refused by `add`.
    std::fprintf(stderr, "zembra: the send loop has no libcurl multi handle\n");
    do run_jobs();
    while (wait_for_job());
    return drop_everything();
  }
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kMaxIdleConnections);
  {
    std::scoped_lock l(mutex_);
    multi_ = multi;
  }

  std::vector<curl_waitfd> watched;
  while (!stopping()) {
    run_jobs();
    // A hop added here, or by a finished one below, is due at once: libcurl then sets its
    // timer to zero, so the poll below returns without sleeping.
    int running = 0;
    curl_multi_perform(multi_, &running);
    finish_done_transfers();
    {
      std::scoped_lock l(mutex_);
      if (!inbox_.empty()) continue;
    }
    // The warm-up waits for a moment with nothing running: a send that is already here is
    // not held up by loading trusted roots it may not need.
    if (warm_up_due_ && running_.empty()) {
      warm_up_due_ = false;
      warm_up_tls();
      continue;
    }

    watched.clear();
    if (warm_up_) {
      if (warm_up_->peer == -1)
        watched.push_back({warm_up_->listener, CURL_WAIT_POLLIN, 0});
      else if (warm_up_->peer >= 0)
        watched.push_back({warm_up_->peer, CURL_WAIT_POLLIN, 0});
    }
    // Wakes at least every kPollMs, which is also how soon a connection its server closed
    // while idle is let go.
    curl_multi_poll(multi_, watched.data(), static_cast<unsigned>(watched.size()), kPollMs,
                    nullptr);
    after_poll(watched);
    close_dead_idle_connections();
  }
  drop_everything();
}

void SendLoop::drop_everything() {
  std::vector<Job> jobs;
  {
    std::scoped_lock l(mutex_);
    jobs.swap(inbox_);
  }
  jobs.clear();
  std::unordered_map<CURL*, Done> running;
  running.swap(running_);
  if (multi_)
    for (auto& [easy, done] : running) curl_multi_remove_handle(multi_, easy);
  // The warm-up's own callback, which would free it, is dropped with the rest.
  delete warm_up_;
  warm_up_ = nullptr;
  // What the callbacks hold (the sends' state) goes here, on the loop's thread.
  running.clear();
  if (multi_) {
    CURLM* multi = multi_;
    {
      std::scoped_lock l(mutex_);
      multi_ = nullptr;
    }
    // Closes the kept connections through close_socket while the loop still exists.
    curl_multi_cleanup(multi);
  }
}

}  // namespace zembra::http
