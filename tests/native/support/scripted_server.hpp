// A loopback HTTP/1.1 server for tests that answers each connection's one request from a
// script, and records what it was sent.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/servers.hpp"

namespace zembra::testing {

using namespace std::chrono_literals;

// A loopback HTTP/1.1 server that answers each connection's one request from a script.
class ScriptedServer {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool cut = false;  // announce the whole body, send a piece, close
  };
  struct Seen {
    std::string method, target, body;
    std::map<std::string, std::string> headers;  // names in lower case
    // Every header line in arrival order (names in lower case): repeated fields stay apart.
    std::vector<std::pair<std::string, std::string>> fields;
  };

  explicit ScriptedServer(std::vector<Reply> script) : script_(std::move(script)) {
    listener_ = listen_on_loopback(port_, 16);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<Seen> seen() {
    std::scoped_lock l(mutex_);
    return seen_;
  }

 private:
  void serve() {
    // Bounded: a test that forgets its server leaves it running for a minute at most.
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) answer(fd);
    }
  }
  void answer(int fd) {
    std::string in;
    char buf[4096];
    std::size_t head_end;
    while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return (void)::close(fd);
      in.append(buf, static_cast<std::size_t>(n));
    }
    Seen s;
    std::string head = in.substr(0, head_end);
    std::size_t line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    s.method = first.substr(0, first.find(' '));
    s.target = first.substr(first.find(' ') + 1, first.rfind(' ') - first.find(' ') - 1);
    for (std::size_t pos = line_end + 2; pos < head.size();) {
      std::size_t end = head.find("\r\n", pos);
      if (end == std::string::npos) end = head.size();
      std::string line = head.substr(pos, end - pos);
      std::size_t colon = line.find(':');
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      s.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
      s.fields.emplace_back(name, s.headers[name]);
      pos = end + 2;
    }
    std::size_t length = s.headers.contains("content-length") ? std::stoul(s.headers["content-length"]) : 0;
    s.body = in.substr(head_end + 4);
    while (s.body.size() < length) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      s.body.append(buf, static_cast<std::size_t>(n));
    }
    Reply r;
    {
      std::scoped_lock l(mutex_);
      seen_.push_back(s);
      r = next_ < script_.size() ? script_[next_++] : Reply{500, "script ended"};
    }
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nConnection: close\r\nContent-Length: " +
                      std::to_string(r.cut ? r.body.size() + 100 : r.body.size()) + "\r\n";
    for (const auto& [n, v] : r.headers) out += n + ": " + v + "\r\n";
    out += "\r\n" + r.body;
    ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    ::close(fd);
  }

  std::vector<Reply> script_;
  std::size_t next_ = 0;  // guarded by mutex_
  std::vector<Seen> seen_;  // guarded by mutex_
  std::mutex mutex_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace zembra::testing
