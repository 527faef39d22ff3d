// Sends on the shared send loop: many at once without a thread each, connections their
// servers closed let go while idle, a loop never used or asked to warm up, and replies written
// around their bodies in place.
#include "http/send_loop.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http/engine.hpp"
#include "lib/json_text.hpp"
#include "support/servers.hpp"

namespace zembra::http {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using testing::listen_on_loopback;

// Reads one request head (the requests here have no body); false when the peer went away.
bool read_head(int fd) {
  std::string in;
  char buf[2048];
  while (in.find("\r\n\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10'000) <= 0) return false;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    in.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

// Answers one request on its connection, keeping it open as HTTP/1.1 allows, then closes it
// from its side a moment later: the connection sits idle in the client's cache meanwhile.
class AnswerThenCloseServer {
 public:
  AnswerThenCloseServer() {
    listener_ = listen_on_loopback(port_);
    thread_ = std::thread([this] {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 10'000) <= 0) return;
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      if (read_head(fd)) {
        std::string out =
            "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Type: text/plain\r\n\r\nok";
        ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
        std::this_thread::sleep_for(100ms);
      }
      ::close(fd);
    });
  }
  ~AnswerThenCloseServer() {
    thread_.join();
    ::close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// The TCP sockets of this process in CLOSE-WAIT: the peer has closed, we have not.
int our_close_wait_sockets() {
  std::set<std::string> ours;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    std::string target = fs::read_symlink(entry.path(), ec).string();
    if (!ec && target.starts_with("socket:["))
      ours.insert(target.substr(8, target.size() - 9));
  }
  int count = 0;
  for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      if (state == "08" && ours.contains(inode)) ++count;
    }
  }
  return count;
}

SendRequest get(std::string url) {
  SendRequest r;
  r.id = "loop";
  r.method = "GET";
  r.url = std::move(url);
  r.options.timeoutMs = 10000;
  r.options.httpVersion = "http1";
  return r;
}

TEST(SendLoop, ConnectionsTheirServersClosedAreLetGoWhileIdle) {
  constexpr int kServers = 64;
  constexpr int kAtOnce = 8;
  SendLoop loop;
  for (int round = 0; round < kServers / kAtOnce; ++round) {
    std::vector<std::unique_ptr<AnswerThenCloseServer>> servers;
    std::vector<std::future<Outcome<HttpResponse>>> sends;
    for (int i = 0; i < kAtOnce; ++i) {
      servers.push_back(std::make_unique<AnswerThenCloseServer>());
      sends.push_back(std::async(std::launch::async, [&loop, url = servers.back()->url()] {
        CancelSignal cancel;
        return execute_request(loop, get(url), nullptr, Tracer{}, cancel);
      }));
    }
    for (auto& send : sends) {
      auto reply = send.get();
      ASSERT_TRUE(reply) << reply.error().text;
      EXPECT_EQ(reply->bodyText, "ok");
    }
  }
  // Every server has closed its side by now; none of those connections may stay half-open.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  int left = our_close_wait_sockets();
  while (left > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    left = our_close_wait_sockets();
  }
  EXPECT_EQ(left, 0);
}

TEST(SendLoop, AnUnusedLoopStopsAndOneAskedToWarmUpSends) {
  // Never given a job: libcurl is never set up, and stopping does not wait for it.
  { SendLoop unused; }
  SendLoop loop;
  loop.warm_up();
  loop.warm_up();
  AnswerThenCloseServer server;
  CancelSignal cancel;
  auto reply = execute_request(loop, get(server.url()), nullptr, Tracer{}, cancel);
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(reply->bodyText, "ok");
}

// A listener that takes connections into its backlog and never answers them.
class SilentServer {
 public:
  SilentServer() { listener_ = listen_on_loopback(port_, 512); }
  ~SilentServer() { ::close(listener_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int listener_ = -1;
  int port_ = 0;
};

TEST(SendLoop, ManySendsWaitAtOnceWithoutAThreadEachAndAllCancel) {
  constexpr int kSends = 200;
  SendLoop loop;
  SilentServer server;
  std::vector<std::shared_ptr<CancelSignal>> cancels;
  std::vector<std::promise<Outcome<HttpResponse>>> outcomes(kSends);
  std::atomic<int> ended = 0;
  // All started from this one thread, which does not wait for any of them.
  for (int i = 0; i < kSends; ++i) {
    cancels.push_back(std::make_shared<CancelSignal>());
    start_request(loop, get(server.url()), nullptr, Tracer{}, cancels.back(),
                  [&, i](Outcome<HttpResponse> o) {
                    outcomes[i].set_value(std::move(o));
                    ++ended;
                  });
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(ended, 0);
  for (auto& cancel : cancels) EXPECT_TRUE(cancel->fire());
  for (int i = 0; i < kSends; ++i) {
    auto future = outcomes[i].get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready) << i;
    auto outcome = future.get();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind, FailureKind::Cancelled);
    EXPECT_EQ(outcome.error().text, kCancelledText);
  }
}

// The reply's text is what the JSON writer gives for the record, and the body's buffer
// becomes that text rather than being copied into a second one.
TEST(ReplyText, IsTheRecordsJsonWrittenAroundTheBodyInPlace) {
  struct Case {
    std::string name;
    std::optional<std::string> text, base64;
  };
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  const std::vector<Case> cases = {
      {"plain text", std::string(100'000, 'a'), std::nullopt},
      {"escapes at both ends", "\"quoted\\" + std::string(5000, 'x') + "\"\n", std::nullopt},
      {"every control character", controls + "\x7f", std::nullopt},
      {"unicode", "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80", std::nullopt},
      {"empty text", "", std::nullopt},
      {"base64", std::nullopt, std::string(70'000, 'Q') + "=="},
      {"empty base64", std::nullopt, ""},
      {"no body", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    HttpResponse r;
    r.status = 200;
    r.statusText = "OK";
    r.httpVersion = "HTTP/1.1";
    r.url = "http://127.0.0.1/\",\"bodyText\":\"";
    r.headers = {{"x-odd", ",\"bodyText\":\"\""}, {"content-type", "text/plain"}};
    r.requestHeaders = {{"accept", "*/*"}};
    r.contentType = "text/plain";
    r.redirects = {{302, "http://a/", "http://b/"}};
    r.remoteAddr = "127.0.0.1:80";
    r.timeMs = 1.25;
    r.bodyText = c.text;
    r.bodyBase64 = c.base64;
    const std::string want = json_text(to_json(r));

    const char* buffer = nullptr;
    if (std::optional<std::string>& body = c.text ? r.bodyText : r.bodyBase64) {
      body->reserve(want.size());
      buffer = body->data();
    }
    const std::string got = reply_json_text(std::move(r));
    EXPECT_TRUE(got == want) << c.name << ": " << got.substr(0, 300);
    if (buffer) {
      EXPECT_EQ(got.data(), buffer) << c.name << ": the body was copied";
    }
  }
}

}  // namespace
}  // namespace zembra::http
