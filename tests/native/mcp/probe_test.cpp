/*
 * Checks which ports are probed, how a reply is recognised as a server, and that bad peers cannot
 * hold a probe up. The recognition tests use a scripted server whose replies are consumed in
 * order, one for each path tried, and then read the recorded requests. The bounds tests use raw
 * sockets instead, because their peers must keep a reply open or keep sending. Those peers run on
 * their own threads and report through atomics what they were asked and how much they sent.
 */
#include "mcp/probe.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "support/scripted_server.hpp"
#include "support/servers.hpp"

namespace zembra::mcp {
namespace {

using zembra::testing::ScriptedServer;
using namespace std::chrono_literals;

// Searching from the end skips the colon after the scheme: a base ending in `:8080` gives 8080.
std::uint16_t port_of(const ScriptedServer& server) {
  return static_cast<std::uint16_t>(std::stoi(server.base().substr(server.base().rfind(':') + 1)));
}

TEST(Probe, KnocksOnTheDefaultPortsAndTheUsersOnce) {
  std::vector<std::uint16_t> ports = probe_ports({3000, 4321});
  // The total covers the default ports together with the two given here, so a change to the
  // defaults changes this number.
  EXPECT_EQ(ports.size(), 20u);
  EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end()));
  EXPECT_EQ(std::count(ports.begin(), ports.end(), 3000), 1);
  EXPECT_FALSE(probe_port(static_cast<std::uint16_t>(zembra::testing::free_port()))) << "a closed port gives nothing";
}

TEST(Probe, FindsAStreamableServerAndEndsItsSession) {
  const std::string result =
      R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18","serverInfo":{"name":"weather","version":"1.4","title":"Weather"}}})";
  // The 404 answers `/mcp` and sends the probe on to `/`, which gives the result and a session id.
  // The 204 is for the DELETE that ends the session.
  ScriptedServer server({{404, "no"}, {200, result, {{"Content-Type", "application/json"}, {"Mcp-Session-Id", "s-42"}}}, {204, ""}});
  std::uint16_t port = port_of(server);
  auto found = probe_port(port);
  ASSERT_TRUE(found);
  // The title becomes the name, while the note keeps the server's own name and version. The url
  // carries the path that answered, here `/`.
  EXPECT_EQ(to_json(*found).dump(),
            R"({"name":"Weather","source":"localhost","sourcePath":null,"transport":"http","command":null,"args":[],"env":[],"cwd":null,"url":"http://localhost:)" +
                std::to_string(port) + R"(/","headers":[],"description":null,"notes":["Running now · weather 1.4"],"disabled":false})");
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method + " " + seen[0].target, "POST /mcp");
  EXPECT_EQ(seen[0].headers["accept"], "application/json, text/event-stream");
  EXPECT_EQ(seen[0].body, R"j({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},"clientInfo":{"name":"Zembra (discovery)","version":"0"},"protocolVersion":"2025-06-18"}})j");
  EXPECT_FALSE(seen[0].headers.contains("user-agent"));
  EXPECT_EQ(seen[2].method + " " + seen[2].target, "DELETE /");
  // The id must be the one handed out in the second reply, otherwise the server could not tell
  // which session to end.
  EXPECT_EQ(seen[2].headers["mcp-session-id"], "s-42");
}

TEST(Probe, AServerThatWantsCredentialsIsOfferedAsSuch) {
  ScriptedServer server({{401, "{}"}});
  std::uint16_t port = port_of(server);
  auto found = probe_port(port);
  ASSERT_TRUE(found);
  // A 401 carries no server info, so the name falls back to host and port.
  EXPECT_EQ(found->name, "localhost:" + std::to_string(port));
  EXPECT_EQ(found->notes, std::vector<std::string>{"Answered HTTP 401 Unauthorized: needs credentials"});
  EXPECT_EQ(server.seen().size(), 1u) << "\"/\" and \"/sse\" are not tried";
}

TEST(Probe, TheFirstDataLineDecidesAndALegacyServerIsFoundByItsEndpoint) {
  // The first data line is a notification without a result, so `/mcp` is not accepted, although a
  // later line in the same stream holds one. The probe goes on to `/` and then to `/sse`.
  std::string stream = "event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/x\"}\n\n"
                       "data: {\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"serverInfo\":{}}}\n\n";
  ScriptedServer server({{200, stream, {{"Content-Type", "text/event-stream"}}},
                         {404, ""},
                         {200, "event: endpoint\ndata: /messages?session=1\n\n", {{"Content-Type", "text/event-stream"}}}});
  std::uint16_t port = port_of(server);
  auto found = probe_port(port);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->transport, "sse");
  EXPECT_EQ(found->url, "http://localhost:" + std::to_string(port) + "/sse");
  EXPECT_EQ(found->notes, std::vector<std::string>{"Running now · legacy HTTP+SSE transport"});
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].method + " " + seen[2].target, "GET /sse");
  EXPECT_EQ(seen[2].headers["accept"], "text/event-stream");
}

// Loopback listeners that answer every request badly: `Stall` opens an event stream and then
// only drips comments, `Flood` sends a body without end (up to kFloodBytes). Each listener
// serves its connections one after another on a thread of its own, for a bounded time.
class HostilePeers {
 public:
  enum class Mode { Stall, Flood };
  // 64 MiB lies far above the 16 MiB ceiling checked below, so a probe that read without a limit
  // would be noticed.
  static constexpr std::size_t kFloodBytes = 64 << 20;

  // The atomics get their full count here because they cannot be moved, which rules out growing
  // the vectors later.
  HostilePeers(std::size_t count, Mode mode) : mode_(mode), asked_(count), sent_(count) {
    for (std::size_t i = 0; i < count; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      // The port stays zero, so the kernel picks a free one and getsockname reads it back.
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t len = sizeof addr;
      ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      ::listen(fd, 4);
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
      listeners_.push_back(fd);
      ports_.push_back(ntohs(addr.sin_port));
    }
    // Threads start only once every listener is stored, since a push_back could reallocate the
    // vector while serve reads it.
    for (std::size_t i = 0; i < count; ++i) threads_.emplace_back([this, i] { serve(i); });
  }
  ~HostilePeers() {
    // Stop, join, then close: a descriptor closed earlier could be reused while a thread still
    // polls it.
    stop_ = true;
    for (std::thread& t : threads_) t.join();
    for (int fd : listeners_) ::close(fd);
  }
  const std::vector<std::uint16_t>& ports() const { return ports_; }
  // How many of the ports were sent a request.
  std::size_t ports_asked() const {
    return static_cast<std::size_t>(
        std::count_if(asked_.begin(), asked_.end(), [](const auto& a) { return a.load(); }));
  }
  // The most bytes one connection took from a peer.
  std::size_t most_sent() const {
    std::size_t most = 0;
    for (const auto& s : sent_) most = std::max(most, s.load());
    return most;
  }

 private:
  // The deadline ends the threads' loops even if a probe hangs and the destructor is never
  // reached.
  bool alive() const { return !stop_ && std::chrono::steady_clock::now() < until_; }

  void serve(std::size_t i) {
    while (alive()) {
      pollfd p{listeners_[i], POLLIN, 0};
      // The short wait lets the loop look at alive() again about every 50 ms, so joining is quick.
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept4(listeners_[i], nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      if (read_request(fd)) {
        // Set before answering, so a port counts as asked even if the probe drops the reply. A
        // connection closed without a full request head does not count.
        asked_[i] = true;
        answer(fd, sent_[i]);
      }
      ::close(fd);
    }
  }
  // Whether a request head came before the peer went.
  bool read_request(int fd) {
    std::string in;
    char buf[4096];
    // Bytes are gathered across reads because the blank line ending the head may arrive split.
    while (alive() && in.find("\r\n\r\n") == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      in.append(buf, static_cast<std::size_t>(n));
    }
    return alive();
  }
  void answer(int fd, std::atomic<std::size_t>& sent) {
    // Neither head gives a Content-Length, so the body lasts until the connection closes and the
    // client cannot know its size beforehand.
    const std::string head = mode_ == Mode::Stall
                                 ? "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n"
                                 : "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n";
    if (::send(fd, head.data(), head.size(), MSG_NOSIGNAL) < 0) return;
    // A line starting with a colon is a comment in an event stream, so it shows life without
    // delivering an event. The flood is whitespace, which JSON allows before a value.
    const std::string chunk =
        mode_ == Mode::Stall ? std::string(": still here\n") : std::string(64 << 10, ' ');
    std::size_t total = 0;
    while (alive() && total < kFloodBytes) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      // Without MSG_DONTWAIT, a 64 KiB chunk could block on a full buffer and keep the thread from
      // seeing stop_. MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE.
      ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n < 0) return;  // the peer went
      total += static_cast<std::size_t>(n);
      // The total restarts with each connection, so the larger value is kept: 5 MiB followed by 1
      // MiB leaves 5 MiB.
      sent = std::max(sent.load(), total);
      if (mode_ == Mode::Stall) std::this_thread::sleep_for(50ms);
    }
  }

  const Mode mode_;
  const std::chrono::steady_clock::time_point until_ = std::chrono::steady_clock::now() + 30s;
  std::vector<int> listeners_;
  std::vector<std::uint16_t> ports_;
  std::vector<std::atomic<bool>> asked_;
  std::vector<std::atomic<std::size_t>> sent_;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

TEST(ProbeBounds, StallingPeersHoldOnlyTheWorkersAndOnlyTheBudget) {
  // Three times as many peers as workers, so ports are left over if each worker stays stuck on its
  // first.
  HostilePeers peers(3 * kProbeWorkers, HostilePeers::Mode::Stall);
  auto start = std::chrono::steady_clock::now();
  auto found = probe_each(peers.ports(), start + 300ms);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(found.empty());
  // Each worker waits on its first port until the budget is spent; the rest are never asked.
  EXPECT_GE(peers.ports_asked(), 1u);
  EXPECT_LE(peers.ports_asked(), kProbeWorkers);
  // The slack over the 300 ms budget allows for a slow machine, yet stays far below the peers' 30
  // s lifetime.
  EXPECT_LT(took, 2s) << "the peers' drip does not stretch the budget";
}

TEST(ProbeBounds, AFloodingPeerIsReadOnlyUpToTheLimit) {
  HostilePeers peers(2, HostilePeers::Mode::Flood);
  EXPECT_TRUE(probe_each(peers.ports(), ProbeClock::now() + kProbeBudget).empty());
  // What the kernel buffers between the two ends comes on top of what the probe reads.
  EXPECT_GT(peers.most_sent(), kMaxProbeReplyBytes);
  // The count is of bytes handed to the kernel, so the ceiling leaves room for socket buffers. It
  // is still a quarter of what a peer would send if nobody stopped it.
  EXPECT_LT(peers.most_sent(), 16u << 20);
}

}  // namespace
}  // namespace zembra::mcp
