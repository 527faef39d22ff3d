/*
 * Talks to a bridge server over real loopback sockets, as its pages, its runner and plain HTTP
 * clients do. Peer is the WebSocket client: it upgrades, sends a hello with the token, and then
 * exchanges JSON messages, driving its own event loop only while it waits. BridgeTest runs the
 * server inside the test process on a fresh data folder; its page and control helpers return peers
 * that are already greeted. BridgeProcess starts the bridge as a separate program instead, for the
 * tests of what its child servers inherit and how they end. Those servers report through a file of
 * JSON lines, which the helpers poll.
 */
#include "bridge/bridge_server.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app_config.hpp"
#include "app/app_state.hpp"
#include "app/assets.hpp"
#include "support/servers.hpp"

namespace zembra::bridge {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace fs = std::filesystem;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// The limit for one network step, not for a whole test: a call that skips several messages may
// wait this long for each of them.
constexpr auto kWait = 10s;
// More messages than any test expects between two it waits for.
constexpr int kMaxSkipped = 100;

// Runs `io` until `done` is set or kWait has passed; true when done.
bool run_until(net::io_context& io, const bool& done) {
  // An io_context that ran out of work stays stopped, and without the restart the next step would
  // return at once without running its handlers.
  io.restart();
  auto deadline = std::chrono::steady_clock::now() + kWait;
  // Handlers run on this thread, inside run_one_until, so the plain bool needs no lock. A result
  // of 0 means the deadline passed or no work is left, and either ends the loop.
  while (!done && io.run_one_until(deadline) > 0) {
  }
  return done;
}

tcp::endpoint loopback(std::uint16_t port) { return {net::ip::address_v4::loopback(), port}; }

// A WebSocket client of the bridge on an io_context of its own.
class Peer {
 public:
  explicit Peer(std::uint16_t port) : port_(port), ws_(io_) {}
  // Drops the connection without a closing handshake; a test that wants one calls close() first.
  // The error is ignored because the socket may be closed already.
  ~Peer() {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  // Connects and asks for the upgrade with these headers; the status of the answer (101 when
  // upgraded), or 0 when there was none.
  unsigned open(const std::string& host, const std::optional<std::string>& origin) {
    bool done = false;
    beast::error_code ec;
    beast::get_lowest_layer(ws_).async_connect(loopback(port_), [&](beast::error_code e) {
      ec = e;
      done = true;
    });
    if (!run_until(io_, done) || ec) {
      ADD_FAILURE() << "could not connect: " << ec.message();
      return 0;
    }
    // The stream keeps the decorator and runs it when it builds the upgrade request, so the origin
    // is captured by value. Without an origin the header is left out entirely, which is not the
    // same as sending an empty one.
    ws_.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
      if (origin) req.set(http::field::origin, *origin);
    }));
    websocket::response_type response;
    done = false;
    ws_.async_handshake(response, host, "/bridge", [&](beast::error_code e) {
      ec = e;
      done = true;
    });
    if (!run_until(io_, done)) {
      ADD_FAILURE() << "no answer to the upgrade";
      return 0;
    }
    // A declined upgrade also sets ec, but the response is filled in then, so its status is
    // returned without a look at the error. That is how a test sees 403.
    return response.result_int();
  }

  // Sends the text as it is, so that tests can also send what is not JSON.
  void send_text(const std::string& text) {
    bool done = false;
    beast::error_code ec;
    ws_.text(true);
    ws_.async_write(net::buffer(text), [&](beast::error_code e, std::size_t) {
      ec = e;
      done = true;
    });
    if (!run_until(io_, done) || ec) ADD_FAILURE() << "could not send " << text;
  }
  void send(const Json& message) { send_text(message.dump()); }

  // The next message, or nothing once the bridge closed the connection (see close_code()).
  // Several messages in one frame (an array) come out one by one.
  std::optional<Json> next() {
    // What is left of an earlier batch goes out before anything new is read, which keeps the
    // messages in the order they were sent.
    if (!unread_.empty()) {
      Json m = std::move(unread_.front());
      unread_.pop_front();
      return m;
    }
    beast::flat_buffer buffer;
    bool done = false;
    beast::error_code ec;
    ws_.async_read(buffer, [&](beast::error_code e, std::size_t) {
      ec = e;
      done = true;
    });
    if (!run_until(io_, done)) {
      ADD_FAILURE() << "no message and no close within the wait";
      // The read still refers to buffer, done and ec. Closing the socket makes it complete with an
      // error, and running the loop again delivers that before these locals go out of scope.
      beast::error_code ignored;
      beast::get_lowest_layer(ws_).socket().close(ignored);
      run_until(io_, done);
      return std::nullopt;
    }
    if (ec) {
      closed_ = ec;
      return std::nullopt;
    }
    Json frame = Json::parse(beast::buffers_to_string(buffer.data()));
    if (!frame.is_array()) return frame;
    ++batches_;
    EXPECT_GE(frame.size(), 2u) << "a batch holds at least two messages";
    for (Json& m : frame) unread_.push_back(std::move(m));
    // Hands out the first message of the batch. A frame with three messages gives the first now,
    // and the next two calls take the others from unread_ without touching the socket.
    return next();
  }
  // How many frames held several messages.
  int batches() const { return batches_; }

  // The next message of this type; messages of other types before it are skipped.
  std::optional<Json> next_of_type(std::string_view type) {
    for (int i = 0; i < kMaxSkipped; ++i) {
      auto m = next();
      // Nothing is returned as soon as the connection ends, without a failure of its own; the
      // caller has to check. A message without a type counts as an empty type and is skipped.
      if (!m || m->value("type", "") == type) return m;
    }
    ADD_FAILURE() << "no " << type << " message";
    return std::nullopt;
  }

  // Calls a command and waits for its answer; events that arrive meanwhile are skipped.
  Json call(const std::string& cmd, const Json& args) {
    // Ids count up from 1 for each peer, so a late answer to an earlier call is not taken for this
    // one.
    int id = ++last_id_;
    send({{"type", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", args}});
    for (int i = 0; i < kMaxSkipped; ++i) {
      auto m = next();
      if (!m) break;
      if (m->value("type", "") == "answer" && m->value("id", 0) == id) return *m;
    }
    // Reached when the connection closed or too many other messages came. The failure is recorded
    // here, and the null value returned can still be indexed by the caller, which then compares
    // against null.
    ADD_FAILURE() << "no answer to " << cmd;
    return nullptr;
  }

  // The closing handshake is complete only when the bridge has sent its own close frame. Messages
  // that arrive before it are discarded, and the error code is not looked at: only that the
  // handshake ends in time counts.
  void close() {
    bool done = false;
    ws_.async_close(websocket::close_code::normal, [&](beast::error_code) { done = true; });
    EXPECT_TRUE(run_until(io_, done)) << "the bridge did not answer the close";
  }

  // Why the connection ended: the code of the bridge's close frame.
  std::uint16_t close_code() const { return ws_.reason().code; }
  beast::error_code closed() const { return closed_; }

 private:
  std::uint16_t port_;
  // Must stay declared before ws_, which is built on it and has to be destroyed first.
  net::io_context io_;
  websocket::stream<beast::tcp_stream> ws_;
  // Set by next() when a read fails. The value websocket::error::closed means that a proper close
  // frame arrived; another one means the connection broke.
  beast::error_code closed_;
  int last_id_ = 0;
  // Messages of a batch that next() has not handed out yet.
  std::deque<Json> unread_;
  int batches_ = 0;
};

// A header that was not sent is an empty string here. The length is optional, so that a missing
// one differs from a length of 0, and a status of 0 means the request itself failed.
struct Fetched {
  unsigned status = 0;
  std::string content_type, policy, body;
  std::optional<std::size_t> content_length;
};

// One plain HTTP request to the bridge.
Fetched fetch(std::uint16_t port, http::verb method, const std::string& target,
              const std::string& host) {
  net::io_context io;
  beast::tcp_stream stream(io);
  bool done = false;
  beast::error_code ec;
  stream.async_connect(loopback(port), [&](beast::error_code e) {
    ec = e;
    done = true;
  });
  if (!run_until(io, done) || ec) {
    ADD_FAILURE() << "could not connect";
    return {};
  }
  // 11 is Beast's way to write HTTP/1.1.
  http::request<http::empty_body> request{method, target, 11};
  // The Host header is independent of the connection, which goes to loopback in any case, so a
  // test can claim any host name.
  request.set(http::field::host, host);
  done = false;
  http::async_write(stream, request, [&](beast::error_code e, std::size_t) {
    ec = e;
    done = true;
  });
  if (!run_until(io, done) || ec) {
    ADD_FAILURE() << "could not send the request";
    return {};
  }
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // The answer to a HEAD request announces a length but carries no body. Without this the parser
  // would wait for bytes that do not come.
  parser.skip(method == http::verb::head);
  done = false;
  http::async_read(stream, buffer, parser, [&](beast::error_code e, std::size_t) {
    ec = e;
    done = true;
  });
  if (!run_until(io, done) || ec) {
    ADD_FAILURE() << "no response: " << ec.message();
    return {};
  }
  auto& response = parser.get();
  Fetched out;
  out.status = response.result_int();
  out.content_type = std::string(response[http::field::content_type]);
  out.policy = std::string(response["Content-Security-Policy"]);
  out.body = response.body();
  if (auto length = parser.content_length()) out.content_length = *length;
  return out;
}

std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Each test gets a running server with default options and an empty data folder. A test that needs
// other options calls start() again, which replaces both.
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }
  void TearDown() override {
    // The server goes first, because its state works on the folder that is removed next.
    server_.reset();
    fs::remove_all(data_);
  }

  void start(BridgeOptions options) {
    // The counter, together with the process id, gives each start a folder of its own: the second
    // start in a process uses a name ending in -2.
    static std::atomic<int> serial{0};
    server_.reset();
    if (!data_.empty()) fs::remove_all(data_);
    data_ = fs::temp_directory_path() /
            ("zembra-bridge-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    fs::create_directories(data_);
    auto state = std::make_unique<AppState>();
    state->data_dir = data_;
    auto server = BridgeServer::start(build_generated_context(embedded_web_assets()),
                                      std::move(state), options);
    // On failure this leaves start() with server_ empty, since the old server was already dropped
    // above.
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
  }

  std::uint16_t port() const { return server_->port(); }
  std::string own_host() const { return "127.0.0.1:" + std::to_string(port()); }
  std::string own_origin() const { return "http://" + own_host(); }

  // Takes the ready message off the connection, so the first message a test reads is one it
  // caused. Failures are recorded but do not stop the call, and the returned pointer is not null.
  std::unique_ptr<Peer> connect(const Json& hello) {
    auto peer = std::make_unique<Peer>(port());
    EXPECT_EQ(peer->open(own_host(), own_origin()), 101u);
    peer->send(hello);
    auto ready = peer->next();
    EXPECT_TRUE(ready && ready->value("type", "") == "ready") << (ready ? ready->dump() : "closed");
    return peer;
  }
  std::unique_ptr<Peer> page(const std::string& label) {
    return connect({{"type", "hello"}, {"token", server_->token()}, {"label", label}});
  }
  // A control peer stands for the runner. It names a role instead of a window label, queues dialog
  // answers, reads the log and is told about windows to open and close.
  std::unique_ptr<Peer> control() {
    return connect({{"type", "hello"}, {"token", server_->token()}, {"role", "control"}});
  }

  fs::path data_;
  std::unique_ptr<BridgeServer> server_;
};

TEST_F(BridgeTest, ReadyLineNamesThePortAndA256BitToken) {
  const std::string& token = server_->token();
  // 64 hexadecimal digits of 4 bits each make the 256 bits.
  ASSERT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
  EXPECT_EQ(server_->ready_line(),
            "BRIDGE READY port=" + std::to_string(port()) + " token=" + token);
}

// Each refused case has exactly one wrong header, either Host or Origin, so a check of only one of
// the two would let some of them through. Both must name the bridge with its port.
TEST_F(BridgeTest, OnlyItsOwnHostAndOriginMayUpgrade) {
  const std::string p = std::to_string(port());
  struct Case {
    std::string what, host;
    std::optional<std::string> origin;
    unsigned status;
  };
  const Case cases[] = {
      {"own address", "127.0.0.1:" + p, "http://127.0.0.1:" + p, 101},
      {"own name", "localhost:" + p, "http://localhost:" + p, 101},
      {"a name rebound to loopback", "evil.test:" + p, "http://127.0.0.1:" + p, 403},
      {"host without port", "127.0.0.1", "http://127.0.0.1:" + p, 403},
      {"another site's page", "127.0.0.1:" + p, "http://evil.test", 403},
      {"a sandboxed frame", "127.0.0.1:" + p, "null", 403},
      {"another port's page", "127.0.0.1:" + p, "http://127.0.0.1:1", 403},
      {"no origin", "127.0.0.1:" + p, std::nullopt, 403},
  };
  for (const Case& c : cases) {
    Peer peer(port());
    EXPECT_EQ(peer.open(c.host, c.origin), c.status) << c.what;
  }
}

TEST_F(BridgeTest, AWrongHelloIsClosedWithoutAnAnswer) {
  const std::string token = server_->token();
  // One digit is changed and the length and alphabet stay the same, so only a comparison with the
  // real token can tell the two apart.
  std::string flipped = token;
  flipped[0] = flipped[0] == '0' ? '1' : '0';
  struct Case {
    std::string what, first_message;
  };
  // Several of these carry the right token, which is not enough: the first message must also be
  // JSON, be a hello, and name a label or a known role.
  const Case cases[] = {
      {"wrong token", Json{{"type", "hello"}, {"token", flipped}, {"label", "main"}}.dump()},
      {"token prefix",
       Json{{"type", "hello"}, {"token", token.substr(0, 32)}, {"label", "main"}}.dump()},
      {"no token", Json{{"type", "hello"}, {"label", "main"}}.dump()},
      {"not JSON", "hello " + token},
      {"a call before the hello",
       Json{{"type", "invoke"}, {"id", 1}, {"cmd", "updates_enabled"}, {"token", token}}.dump()},
      {"no label", Json{{"type", "hello"}, {"token", token}}.dump()},
      {"unknown role", Json{{"type", "hello"}, {"token", token}, {"role", "admin"}}.dump()},
  };
  for (const Case& c : cases) {
    Peer peer(port());
    ASSERT_EQ(peer.open(own_host(), own_origin()), 101u) << c.what;
    peer.send_text(c.first_message);
    auto answer = peer.next();
    // The text after the check is evaluated only when the check fails, that is when there is an
    // answer, so the dereference is sound.
    EXPECT_FALSE(answer) << c.what << ": " << answer->dump();
    // The bridge ends with a close frame that gives the reason, and does not just drop the
    // connection.
    EXPECT_EQ(peer.closed(), websocket::error::closed) << c.what;
    EXPECT_EQ(peer.close_code(), websocket::close_code::policy_error) << c.what;
  }

  auto main = page("main");
  EXPECT_EQ(main->call("updates_enabled", Json::object())["value"], true)
      << "the refused peers left the bridge working";
}

TEST_F(BridgeTest, ASilentPeerIsClosedAfterTheHelloTimeout) {
  // Replaces the server from SetUp. 200 ms is far below the 10 s that next() waits, so the
  // bridge's timeout comes first.
  start({.hello_timeout = 200ms});
  Peer peer(port());
  ASSERT_EQ(peer.open(own_host(), own_origin()), 101u);
  EXPECT_FALSE(peer.next());
  EXPECT_EQ(peer.close_code(), websocket::close_code::policy_error);
}

TEST_F(BridgeTest, PageCallsReachTheCommandsAndTheShell) {
  auto main = page("main");
  struct Case {
    Json invoke;
    Json answer;  // "ok" and "value", or "error" and its "kind"
  };
  // The cases cover a built-in command, a missing argument, an unknown command, a shell call
  // without args, a call without a command name, and a command the window may not use. Only the
  // last has the kind "refused"; the other errors are "failed".
  const Case cases[] = {
      {{{"cmd", "updates_enabled"}, {"args", Json::object()}}, {{"ok", true}, {"value", true}}},
      {{{"cmd", "store_write"}, {"args", {{"name", "workspace"}}}},
       {{"ok", false},
        {"error", "Invalid argument \"contents\" for command store_write: the key is missing"},
        {"kind", "failed"}}},
      {{{"cmd", "no_such_command"}, {"args", Json::object()}},
       {{"ok", false}, {"error", "Command no_such_command not found"}, {"kind", "failed"}}},
      {{{"cmd", "plugin:app|shell_version"}}, {{"ok", true}, {"value", "bridge"}}},
      {{{"args", Json::object()}},
       {{"ok", false}, {"error", "Malformed command call"}, {"kind", "failed"}}},
      {{{"cmd", "plugin:window|minimize"}, {"args", {{"label", "main"}}}},
       {{"ok", false},
        {"error", "Command window|minimize is not allowed for window \"main\""},
        {"kind", "refused"}}},
  };
  // All at once: built-in calls answer later, on the loop, so answers are matched by id.
  int id = 100;
  // The six calls get the ids 101 to 106, and none waits for the answer to the one before.
  for (const Case& c : cases) {
    Json m = c.invoke;
    m["type"] = "invoke";
    m["id"] = ++id;
    main->send(m);
  }
  std::map<int, Json> answers;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto m = main->next_of_type("answer");
    ASSERT_TRUE(m);
    int answered = (*m)["id"];
    EXPECT_FALSE(answers.contains(answered)) << "answered twice: " << m->dump();
    // With type and id gone, the rest can be compared directly with the expected answer.
    m->erase("type");
    m->erase("id");
    answers[answered] = *m;
  }
  id = 100;
  // Walks the ids again from 101 in the order of the cases. An answer that never came is a null
  // value here and fails the comparison.
  for (const Case& c : cases) EXPECT_EQ(answers[++id], c.answer) << c.invoke.dump();

  // The commands work on the data folder the bridge was given.
  EXPECT_EQ(main->call("store_write", {{"name", "workspace"}, {"contents", "{\"a\":1}"}})["value"],
            nullptr);
  // The contents come back as the text that was written, not as a parsed object.
  EXPECT_EQ(main->call("store_read", {{"name", "workspace"}})["value"], "{\"a\":1}");
}

TEST_F(BridgeTest, AMessageNestedTooDeepIsClosedLikeOneThatIsNotJson) {
  // About 200 kB: a call whose arguments nest a hundred thousand levels.
  const std::string deep = R"({"type":"invoke","id":1,"cmd":"app_info","args":)" +
                           std::string(100000, '[') + std::string(100000, ']') + "}";
  // The first text is JSON cut off in the middle. Each text needs a new page, because the bridge
  // closes the connection after it, here with a protocol error and not the policy error of a wrong
  // hello.
  for (const std::string& text : {std::string("{\"type\":\"invoke\","), deep}) {
    auto main = page("main");
    main->send_text(text);
    EXPECT_FALSE(main->next()) << text.substr(0, 60);
    EXPECT_EQ(main->close_code(), websocket::close_code::protocol_error) << text.substr(0, 60);
  }
  Json nested = Json::object();
  // Each turn wraps the value in one more array. Together with the case above this only fixes that
  // the limit lies somewhere between 500 and 100000 levels.
  for (int i = 0; i < 500; ++i) nested = Json::array({std::move(nested)});
  EXPECT_EQ(page("main")->call("updates_enabled", nested)["value"], true) << "500 levels are fine";
}

TEST_F(BridgeTest, EventsReachEveryPageInOrder) {
  auto main = page("main");
  auto console = page("console");
  constexpr int kEvents = 20;
  // Emitted from the test's thread, outside the server's loop, so these twenty may arrive in one
  // frame or in several. Only their order is fixed.
  for (int i = 0; i < kEvents; ++i) server_->shell().emit("tick", Json{{"n", i}});
  // Events emitted together on the loop leave together, in one frame, still in order.
  server_->shell().post([this] {
    for (int i = kEvents; i < 2 * kEvents; ++i) server_->shell().emit("tick", Json{{"n", i}});
  });
  // next() takes batches apart, so each page must see n run from 0 to 39 without a gap, whichever
  // way the events were framed.
  for (Peer* p : {main.get(), console.get()}) {
    for (int i = 0; i < 2 * kEvents; ++i) {
      auto m = p->next();
      ASSERT_TRUE(m);
      EXPECT_EQ(*m, (Json{{"type", "event"}, {"event", "tick"}, {"payload", {{"n", i}}}}));
    }
    // At least the twenty events posted together must have come as a batch.
    EXPECT_GE(p->batches(), 1);
  }

  // emit_to reaches only its window: main's next event is the one sent to all after it.
  server_->shell().emit_to("console", "only-console", 1);
  server_->shell().emit("after", 2);
  // value_or(nullptr) turns a closed connection into a null value, so the check fails instead of
  // reading an empty optional.
  EXPECT_EQ(main->next().value_or(nullptr)["event"], "after");
  EXPECT_EQ(console->next().value_or(nullptr)["event"], "only-console");
  EXPECT_EQ(console->next().value_or(nullptr)["event"], "after");
}

TEST_F(BridgeTest, ServesTheEmbeddedUiWithItsPolicy) {
  BridgeServer& s = *server_;
  // A second context built from the same embedded files supplies the expected contents,
  // independent of the one the server holds.
  auto context = build_generated_context(embedded_web_assets());
  std::string index = as_text(*context.assets->get("/index.html"));
  // An ordinary script is looked up in the assets and not named here. Scripts with a worker policy
  // are left out, since the check below expects no policy header. The key is then used as the
  // request path.
  std::string script_key;
  for (const StoredAsset& a : context.assets->entries())
    if (a.key.ends_with(".js") && !worker_policy_for(a.key)) script_key = a.key;
  ASSERT_FALSE(script_key.empty());
  std::string script = as_text(*context.assets->get(script_key));

  auto root = fetch(s.port(), http::verb::get, "/", own_host());
  EXPECT_EQ(root.status, 200u);
  EXPECT_TRUE(root.content_type.starts_with("text/html")) << root.content_type;
  EXPECT_EQ(root.body, index);
  // Pages at http://127.0.0.1:<port> reach ws://127.0.0.1:<port>/bridge through 'self'.
  EXPECT_NE(root.policy.find("connect-src 'self'"), std::string::npos) << root.policy;
  EXPECT_NE(root.policy.find("script-src 'self' 'sha256-"), std::string::npos) << root.policy;

  // Both the query string and the host name differ from the first request, and neither may change
  // what is served.
  auto by_name =
      fetch(s.port(), http::verb::get, "/index.html?v=2", "localhost:" + std::to_string(s.port()));
  EXPECT_EQ(by_name.status, 200u);
  EXPECT_EQ(by_name.body, index);

  auto head = fetch(s.port(), http::verb::head, "/", own_host());
  EXPECT_EQ(head.status, 200u);
  // The length is that of the page a GET would return, though the body is empty.
  EXPECT_EQ(head.content_length, index.size());
  EXPECT_EQ(head.body, "");

  auto js = fetch(s.port(), http::verb::get, script_key, own_host());
  EXPECT_EQ(js.status, 200u);
  EXPECT_NE(js.content_type.find("javascript"), std::string::npos) << js.content_type;
  // An ordinary script comes without a policy header; the page that loads it carries the policy.
  EXPECT_EQ(js.policy, "");
  EXPECT_EQ(js.body, script);

  // The script sandbox gets its own policy here as from the program's scheme.
  auto sandbox = fetch(s.port(), http::verb::get, "/assets/sandbox.worker.js", own_host());
  EXPECT_EQ(sandbox.status, 200u);
  EXPECT_NE(sandbox.content_type.find("javascript"), std::string::npos) << sandbox.content_type;
  EXPECT_EQ(sandbox.policy, "default-src 'none'; script-src 'self' 'unsafe-eval'");

  struct Case {
    std::string what;
    http::verb method;
    std::string host;
    unsigned status;
  };
  const Case refused[] = {
      {"another host", http::verb::get, "evil.test:" + std::to_string(s.port()), 403},
      {"no port", http::verb::get, "127.0.0.1", 403},
      {"a post", http::verb::post, own_host(), 405},
  };
  for (const Case& c : refused) {
    auto r = fetch(s.port(), c.method, "/", c.host);
    EXPECT_EQ(r.status, c.status) << c.what;
    // A refusal must not carry the page along in its body.
    EXPECT_EQ(r.body.find("<html"), std::string::npos) << c.what;
  }
}

TEST_F(BridgeTest, QueuedDialogAnswersAreGivenInOrderThenCancel) {
  auto runner = control();
  auto main = page("main");
  runner->send({{"type", "dialog-answers"},
                {"open", {"/tmp/a.json", nullptr, "/tmp/b.json"}},
                {"message", {true}}});
  // The runner and the page are separate connections with no order between them. Waiting for this
  // confirmation makes sure the answers are queued before the page opens its first dialog. The
  // list for save was left out and counts as 0.
  EXPECT_EQ(runner->next_of_type("queued").value_or(nullptr),
            (Json{{"type", "queued"}, {"open", 3}, {"save", 0}, {"message", 1}}));

  Json open_args = {{"title", "Import"},
                    {"filters", {{{"name", "JSON"}, {"extensions", {"json"}}}}}};
  // Three answers are queued and four dialogs opened. The null in the middle is a queued cancel,
  // the last one is what an empty queue gives.
  for (Json want : {Json("/tmp/a.json"), Json(nullptr), Json("/tmp/b.json"), Json(nullptr)})
    EXPECT_EQ(main->call("plugin:dialog|open", open_args)["value"], want);
  EXPECT_EQ(main->call("plugin:dialog|save", {{"defaultPath", "out.json"}})["value"], nullptr);
  // For a message dialog an empty queue means false, where the file dialogs give null.
  for (bool want : {true, false})
    EXPECT_EQ(main->call("plugin:dialog|message", {{"message", "Replace it?"}})["value"], want);

  runner->send({{"type", "get-log"}});
  auto log = runner->next_of_type("log");
  ASSERT_TRUE(log);
  const Json& calls = (*log)["calls"];
  // Four open dialogs, one save dialog and two messages.
  ASSERT_EQ(calls.size(), 7u) << calls.dump();
  std::vector<std::string> names;
  for (const Json& c : calls) names.push_back(c["name"]);
  EXPECT_EQ(names,
            (std::vector<std::string>{"open_dialog", "open_dialog", "open_dialog", "open_dialog",
                                      "save_dialog", "message_dialog", "message_dialog"}));
  EXPECT_EQ(calls[0]["label"], "main");
  EXPECT_EQ(calls[0]["args"]["title"], "Import");
  EXPECT_EQ(calls[0]["args"]["filters"][0]["extensions"], Json({"json"}));
  // The log holds the answer that was given along with the arguments of the call.
  EXPECT_EQ(calls[0]["answer"], "/tmp/a.json");
  EXPECT_EQ(calls[4]["args"]["defaultPath"], "out.json");
  EXPECT_EQ(calls[5]["args"]["message"], "Replace it?");
}

// Follows one window through its life. The bridge opens no window itself: it asks the runner, and
// the window counts as gone when its page's connection ends.
TEST_F(BridgeTest, WindowsOpenAndCloseThroughTheRunner) {
  auto runner = control();
  auto main = page("main");
  Json open = {{"options",
                {{"label", "console"},
                 {"url", "index.html"},
                 {"title", "Console"},
                 {"width", 900},
                 {"height", 700},
                 {"minWidth", 400}}}};

  EXPECT_EQ(main->call("plugin:webview|create_webview_window", open)["ok"], true);
  auto opened = runner->next_of_type("open-window");
  ASSERT_TRUE(opened);
  // An option the page did not give is passed on as null, as minHeight is here.
  EXPECT_EQ(*opened, (Json{{"type", "open-window"},
                           {"label", "console"},
                           {"url", "index.html"},
                           {"title", "Console"},
                           {"width", 900},
                           {"height", 700},
                           {"minWidth", 400},
                           {"minHeight", nullptr}}));
  // No page has greeted as "console" yet, so the label must be taken from the moment of the first
  // call.
  EXPECT_EQ(main->call("plugin:webview|create_webview_window", open)["error"],
            "A window labelled \"console\" already exists")
      << "a window that is still opening counts";
  EXPECT_EQ(main->call("plugin:window|get_all_windows", nullptr)["value"],
            Json({"console", "main"}));

  // The page greets under the label that was announced and takes the place of the opening window;
  // it is not refused as a duplicate.
  auto console = page("console");
  EXPECT_EQ(
      main->call("plugin:window|set_title", {{"label", "console"}, {"value", "Console 2"}})["ok"],
      true);
  auto shell_call = runner->next_of_type("shell-call");
  ASSERT_TRUE(shell_call);
  // The page's argument is called value, but the runner gets it as title.
  EXPECT_EQ(*shell_call, (Json{{"type", "shell-call"},
                               {"name", "set_title"},
                               {"label", "console"},
                               {"args", {{"title", "Console 2"}}}}));

  // The answer only says that the request was passed on. The window is still there until its
  // connection closes below.
  EXPECT_EQ(main->call("plugin:window|close", {{"label", "console"}})["ok"], true);
  EXPECT_EQ(runner->next_of_type("close-window").value_or(nullptr),
            (Json{{"type", "close-window"}, {"label", "console"}}));
  console->close();  // what the runner does on close-window
  auto destroyed = main->next_of_type("event");
  ASSERT_TRUE(destroyed);
  EXPECT_EQ(*destroyed, (Json{{"type", "event"},
                              {"event", "window-destroyed"},
                              {"payload", {{"label", "console"}}}}));
  EXPECT_EQ(main->call("plugin:window|get_all_windows", nullptr)["value"], Json({"main"}));
  // A call that names a window which has gone fails with an error.
  EXPECT_EQ(main->call("plugin:window|set_focus", {{"label", "console"}})["error"],
            "No window labelled \"console\"");
}

TEST_F(BridgeTest, APageThatLeavesWithCallsInFlightDisturbsNoOne) {
  auto main = page("main");
  {
    auto console = page("console");
    // Odd ids open a dialog and even ids call a plain command, ten of each, so answers of both
    // kinds can still be under way when the page closes. None of them is read.
    for (int i = 1; i <= 20; ++i)
      console->send({{"type", "invoke"},
                     {"id", i},
                     {"cmd", i % 2 ? "plugin:dialog|open" : "updates_enabled"},
                     {"args", Json::object()}});
    console->close();
  }
  // The other page must still be told that the window has gone, and the call after it shows that
  // the bridge keeps answering.
  EXPECT_EQ(main->next_of_type("event").value_or(nullptr)["payload"], (Json{{"label", "console"}}));
  EXPECT_EQ(main->call("updates_enabled", Json::object())["value"], true);
}


// The bridge as its own program, the way the end-to-end runner starts it: its standard input
// is a pipe held here, and its READY line is read from its output.
class BridgeProcess {
 public:
  explicit BridgeProcess(const fs::path& home) {
    // Everything that allocates is done before the fork: in a program with threads the child may
    // only make async-signal-safe calls until it executes the new program.
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      std::string_view entry(*e);
      // The two variables are left out here and added below with the test's own folder, so the
      // program does not touch the user's data.
      if (!entry.starts_with("HOME=") && !entry.starts_with("XDG_DATA_HOME=")) env_text.emplace_back(entry);
    }
    env_text.push_back("HOME=" + home.string());
    env_text.push_back("XDG_DATA_HOME=" + (home / "data").string());
    std::vector<char*> envp;
    // The pointers refer to the strings in env_text, so they are collected only after the last
    // push_back, which could move the strings.
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = ZEMBRA_TEST_BRIDGE;
    char* argv[] = {program.data(), nullptr};
    int in[2], out[2];
    // Close-on-exec shuts the original ends in the program, while the copies dup2 makes on 0 and 1
    // stay open. Without it the program would hold the writing end of its own input and never see
    // that input end.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "no pipes";
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execve(argv[0], argv, envp.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // Kept open as long as the program should run, because the end of this pipe is its signal to
    // stop.
    input_ = in[1];
    output_ = out[0];
    std::string line = read_line();
    std::istringstream words(line);
    std::string bridge, ready, port, token;
    words >> bridge >> ready >> port >> token;
    if (bridge != "BRIDGE" || !port.starts_with("port=") || !token.starts_with("token=")) {
      ADD_FAILURE() << "no READY line: " << line;
      return;
    }
    // The prefixes "port=" and "token=" are 5 and 6 characters long, so "port=40123" gives 40123.
    port_ = static_cast<std::uint16_t>(std::stoi(port.substr(5)));
    token_ = token.substr(6);
  }
  ~BridgeProcess() {
    // ended() sets pid_ to -1 once it has collected the process. The check matters because kill
    // with -1 signals every process the user may signal, and the old number could by now belong to
    // another one.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (input_ >= 0) ::close(input_);
    if (output_ >= 0) ::close(output_);
  }

  // A page of the bridge, greeted.
  std::unique_ptr<Peer> page() {
    auto peer = std::make_unique<Peer>(port_);
    std::string host = "127.0.0.1:" + std::to_string(port_);
    EXPECT_EQ(peer->open(host, "http://" + host), 101u);
    peer->send({{"type", "hello"}, {"token", token_}, {"label", "main"}});
    auto ready = peer->next();
    EXPECT_TRUE(ready && ready->value("type", "") == "ready");
    return peer;
  }

  // Leaves the dead process for ended() or the destructor to collect. To be called only before
  // ended() has returned true, as pid_ is no longer a process after that.
  void kill() { ::kill(pid_, SIGKILL); }
  // Closes its input, which is how the runner ends it.
  void end_input() {
    ::close(input_);
    // Keeps the destructor from closing the same number again, which might by then name another
    // descriptor.
    input_ = -1;
  }
  // Waits for it to end; false when it is still running after `limit`.
  bool ended(std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      // With WNOHANG the call returns 0 while the process runs and its id once it has ended, which
      // also removes the zombie.
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

 private:
  // Reads one byte at a time, so nothing after the line is taken from the pipe. When the output
  // ends early or 60 s pass, it returns what there is, and the constructor reports that as a
  // missing READY line.
  std::string read_line() {
    std::string line;
    auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{output_, POLLIN, 0};
      // Waits at most 100 ms at a time, so that the deadline is looked at even when the program
      // writes nothing.
      if (::poll(&p, 1, 100) <= 0) continue;
      char c;
      if (::read(output_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }

  pid_t pid_ = -1;
  int input_ = -1, output_ = -1;
  std::uint16_t port_ = 0;
  std::string token_;
};

// True while the process runs; a zombie has ended.
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // The line reads like "812 (name) S 1": the state stands two characters after the closing
  // parenthesis. The name may contain parentheses itself, so the last one is searched for. When
  // the process is gone the file cannot be read, the text is empty and the result is false.
  std::size_t paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z';
}

// Waits (generously) until none of the processes runs.
bool all_end(const std::vector<pid_t>& pids) {
  // 1000 rounds of 20 ms, so about 20 s before it gives up.
  for (int i = 0; i < 1000; ++i) {
    bool any = false;
    for (pid_t pid : pids) any |= running(pid);
    if (!any) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// The records the descriptors server wrote, one JSON object a line.
std::vector<Json> report_lines(const fs::path& report) {
  // A report that does not exist yet gives no lines, which lets reported() ask again.
  std::ifstream in(report);
  std::vector<Json> out;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(Json::parse(line));
  return out;
}

// The first value under `key` in the report, waiting for it to be written.
std::optional<Json> reported(const fs::path& report, const std::string& key) {
  // Reads the whole report anew each round, because the server and its helpers add lines while the
  // test waits. It gives up after about 20 s.
  for (int i = 0; i < 1000; ++i) {
    for (const Json& line : report_lines(report))
      if (line.contains(key)) return line[key];
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

const std::string kDescriptors = ZEMBRA_SOURCE_DIR "/tests/native/mcp/servers/descriptors.py";

// What the server holds when started with nothing but its three streams: whatever the
// interpreter opens by itself, by number and what each names.
std::map<std::string, std::string> baseline_descriptors(const fs::path& dir) {
  fs::path report = dir / "baseline.jsonl";
  // Kept as named strings because execv takes pointers to mutable characters, which must stay
  // valid until the call.
  std::string python = testing::kPython, script = kDescriptors, path = report.string(), flag = "--baseline";
  char* argv[] = {python.data(), script.data(), path.data(), flag.data(), nullptr};
  pid_t pid = ::fork();
  if (pid == 0) {
    // The child gets an empty input and keeps the test's own output and error streams. Everything
    // from 3 upwards is closed, so whatever is reported there was opened by the interpreter
    // itself.
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::close_range(3, ~0U, 0);
    ::execv(argv[0], argv);
    ::_exit(127);
  }
  ::waitpid(pid, nullptr, 0);
  auto fds = reported(report, "fds");
  EXPECT_TRUE(fds) << "the baseline run wrote nothing";
  // On failure an empty map is returned, so the caller can go on after the recorded failure.
  return fds ? fds->get<std::map<std::string, std::string>>() : std::map<std::string, std::string>{};
}

// The argument of mcp_connect for a server on standard streams: the interpreter runs the script
// with the report path first and the flags after it.
Json descriptors_config(const fs::path& report, std::vector<std::string> flags) {
  Json args = Json::array({kDescriptors, report.string()});
  for (std::string& f : flags) args.push_back(std::move(f));
  return {{"sessionId", "tab-1"}, {"transport", "stdio"}, {"url", nullptr}, {"headers", Json::array()},
          {"command", testing::kPython}, {"args", args}, {"env", Json::array()}, {"cwd", nullptr},
          {"verifyTls", true}, {"proxy", nullptr}, {"timeoutMs", 30000}, {"clientVersion", "1"}};
}

// Only the numbers of the descriptors beyond the three streams, with what each names.
std::map<std::string, std::string> beyond_streams(std::map<std::string, std::string> fds) {
  // The map is a copy, so the caller's stays whole. The streams are left out because they differ
  // by design: pipes for a server, other things in the baseline run.
  for (const char* n : {"0", "1", "2"}) fds.erase(n);
  return fds;
}

TEST(BridgeProgram, AServerHoldsOnlyItsStreamsAndEndsWhenTheProgramIsKilled) {
  ZEMBRA_REQUIRE_PROGRAM(testing::kPython);
  testing::TempDir dir;
  // Taken before the bridge starts. A descriptor that the server holds beyond this set must have
  // come from the program.
  auto baseline = beyond_streams(baseline_descriptors(dir.path()));
  fs::path report = dir.path() / "server.jsonl";
  BridgeProcess bridge(dir.path());
  auto main = bridge.page();
  Json connected = main->call("mcp_connect", {{"config", descriptors_config(report, {"--watcher"})}});
  ASSERT_EQ(connected["ok"], true) << connected.dump();
  auto pid = reported(report, "pid");
  auto watcher = reported(report, "watcher");
  ASSERT_TRUE(pid && watcher);

  auto fds = reported(report, "fds");
  ASSERT_TRUE(fds);
  auto held = fds->get<std::map<std::string, std::string>>();
  // Indexing adds an empty string for a missing number, which then fails the check.
  for (const char* n : {"0", "1", "2"}) EXPECT_TRUE(held[n].starts_with("pipe:")) << n << " " << held[n];
  // Its three streams are three different pipes.
  EXPECT_EQ((std::set<std::string>{held["0"], held["1"], held["2"]}.size()), 3u);
  // Numbers and targets must both match, so a socket, pipe or file inherited from the program
  // would show up here.
  EXPECT_EQ(beyond_streams(held), baseline) << fds->dump();

  // Killed, the program closes nothing on purpose: the server's input ends all the same, which
  // its watcher (in a session of its own, out of reach of any signal) sees, and the server,
  // which reads nothing more, is ended with the program.
  bridge.kill();
  // Must come before the checks below, which are about what happens once the program itself has
  // gone.
  ASSERT_TRUE(bridge.ended(20s));
  EXPECT_TRUE(reported(report, "eof")) << "the server's input did not end";
  EXPECT_TRUE(all_end({pid->get<pid_t>(), watcher->get<pid_t>()}));
}

// The orderly way out, in contrast to the kill above: the input ends and the program has to clean
// up by itself, even with a server started to ignore the request to terminate.
TEST(BridgeProgram, ExitEndsAServerThatIgnoresTerminationAndItsGroup) {
  ZEMBRA_REQUIRE_PROGRAM(testing::kPython);
  testing::TempDir dir;
  fs::path report = dir.path() / "server.jsonl";
  BridgeProcess bridge(dir.path());
  auto main = bridge.page();
  Json connected = main->call("mcp_connect", {{"config", descriptors_config(report, {"--watcher", "--ignore-term"})}});
  ASSERT_EQ(connected["ok"], true) << connected.dump();
  auto pid = reported(report, "pid");
  auto helper = reported(report, "helper");
  auto watcher = reported(report, "watcher");
  ASSERT_TRUE(pid && helper && watcher);

  bridge.end_input();
  // The limit leaves the program time to get past a server that does not stop when asked.
  EXPECT_TRUE(bridge.ended(20s));
  // Nothing of the server is left: the helper in its group is ended with it, and the watcher
  // outside the group reads the end of its input.
  EXPECT_TRUE(all_end({pid->get<pid_t>(), helper->get<pid_t>(), watcher->get<pid_t>()}));
  EXPECT_TRUE(reported(report, "eof"));
}

}  // namespace
}  // namespace zembra::bridge
