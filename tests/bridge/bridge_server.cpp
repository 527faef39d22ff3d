#include "bridge/bridge_server.hpp"

#include <sodium.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/assets.hpp"
#include "app/dispatch.hpp"
#include "lib/json_parse.hpp"
#include "lib/json_text.hpp"
#include "lib/os_error.hpp"
#include "app/startup.hpp"

namespace zembra::bridge {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

constexpr std::string_view kBridgePath = "/bridge";
constexpr std::size_t kTokenBytes = 32;
// One call may carry a whole workspace.
constexpr std::size_t kMaxMessageBytes = 64 * 1024 * 1024;
// Asset requests carry no body; anything bigger is not one of ours.
constexpr std::size_t kMaxRequestBodyBytes = 64 * 1024;
constexpr auto kHttpIdleTimeout = std::chrono::seconds(30);
// Also bounds how long a peer may take to answer our close frame.
constexpr auto kWebSocketHandshakeTimeout = std::chrono::seconds(5);
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(50);
// What a close frame's reason may hold.
constexpr std::size_t kMaxCloseReason = 123;

std::string_view to_std(beast::string_view s) { return {s.data(), s.size()}; }

std::optional<std::string> string_member(const Json& m, std::string_view key) {
  auto it = m.find(key);
  if (it == m.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The value's JSON text goes in as it is: it is already JSON, and reading a large answer
// back in only to write it out again would cost more than everything else it does. The
// message is written around the answer's own text, which has room kept for it, rather than
// copied: a reply of tens of megabytes is then never held twice. An answer whose long text
// member comes behind it says so (`arriving`); the rest follows in a message of its own.
std::string answer_text(const Json& id, Answer&& a) {
  OrderedJson m;
  m["type"] = "answer";
  m["id"] = id;
  m["ok"] = a.ok;
  if (a.ok && a.arriving)
    m["arriving"] = OrderedJson{{"member", a.arriving_key}, {"size", a.arriving->size()}};
  else
    a = answer_json(std::move(a));
  if (!a.ok) {
    m["error"] = a.payload;
    m["kind"] = wire_kind(a.kind);
    return json_text(m);
  }
  std::string head = json_text(m);
  head.pop_back();
  head += ",\"value\":";
  std::string text = std::move(a.payload);
  text.insert(0, head);
  text += '}';
  return text;
}

std::string event_text(std::string_view event, const OrderedJson& payload) {
  OrderedJson m;
  m["type"] = "event";
  m["event"] = event;
  m["payload"] = payload;
  return json_text(m);
}

std::string no_window(std::string_view label) {
  return "No window labelled \"" + std::string(label) + "\"";
}

OrderedJson filters_json(const std::vector<FileFilter>& filters) {
  OrderedJson out = OrderedJson::array();
  for (const FileFilter& f : filters) {
    OrderedJson filter;
    filter["name"] = f.name;
    filter["extensions"] = f.extensions;
    out.push_back(std::move(filter));
  }
  return out;
}

OrderedJson optional_text(const std::optional<std::string>& text) {
  return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

// The one road onto the UI loop. Answers of command tasks may arrive after the server began
// to stop; once the loop is gone they are dropped here instead of reaching a destroyed
// io_context. Thread-safe.
class LoopGate {
 public:
  explicit LoopGate(net::io_context& io) : io_(&io) {}

  void post(std::move_only_function<void()> fn) {
    {
      std::scoped_lock l(mutex_);
      if (io_) {
        net::post(*io_, std::move(fn));
        return;
      }
    }
    // `fn` goes here, after the lock: a responder it holds answers from its destructor,
    // and that answer comes back through this gate.
  }

  void close() {
    std::scoped_lock l(mutex_);
    io_ = nullptr;
  }

 private:
  std::mutex mutex_;
  net::io_context* io_;  // guarded by mutex_
};

class Connection;

}  // namespace

// The server and the shell the commands get. Sockets, connections and posted functions live on
// `loop_`, the bridge's UI loop; the windows, the log and the dialog answers are under `mutex_`,
// so the ShellHost members work from any thread.
class BridgeHost final : public ShellHost {
 public:
  BridgeHost(ApplicationContext context, std::unique_ptr<AppState> state, BridgeOptions options,
             std::string token);
  ~BridgeHost() override;

  Status listen();
  std::uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }
  const BridgeOptions& options() const { return options_; }

  // Used by the connections, on the UI loop.
  bool is_own_host(std::string_view host) const;
  bool is_own_origin(std::string_view origin) const;
  Result<ServedAsset> serve(std::string_view path) const;
  void on_hello(Connection& c, std::string_view text);
  void on_message(Connection& c, std::string_view text);
  void on_closed(Connection& c);

  // ShellHost
  void post(std::move_only_function<void()> fn) override { gate_->post(std::move(fn)); }
  void emit(std::string_view event, const OrderedJson& payload) override;
  void emit_to(std::string_view label, std::string_view event, const OrderedJson& payload) override;
  std::vector<std::string> window_labels() override;
  Status create_window(const WebviewWindowOptions& options) override;
  // The bridge's pages are browser tabs the runner opens; it shows no outside pages.
  Status open_sign_in_window(const SignInWindowOptions&, SignInHandlers) override {
    return std::unexpected(std::string("the test bridge shows no sign-in windows"));
  }
  void destroy_sign_in_window(std::string_view) override {}
  Status close_window(std::string_view label) override;
  Status focus_window(std::string_view label) override;
  Status unminimize_window(std::string_view label) override;
  Status set_window_title(std::string_view label, std::string_view title) override;
  Status set_zoom(std::string_view label, double factor) override;
  void open_dialog(std::string_view parent_label, OpenDialogOptions options,
                   std::move_only_function<void(std::optional<std::string>)> done) override;
  void save_dialog(std::string_view parent_label, SaveDialogOptions options,
                   std::move_only_function<void(std::optional<std::string>)> done) override;
  void message_dialog(std::string_view parent_label, MessageDialogOptions options,
                      std::move_only_function<void(bool)> done) override;
  Status open_url(std::string_view url) override;
  Status reveal_items(const std::vector<std::string>& paths) override;
  void restart() override;
  std::string shell_version() override { return "bridge"; }
  // The page runs in a browser here, with no web process of ours to ask.
  void release_free_memory(std::string_view, std::move_only_function<void(bool)> done) override {
    post([done = std::move(done)]() mutable { done(false); });
  }
  // The browser hands the page its keys and clicks in the order they came.

 private:
  void accept_next();
  void run_loop();
  void invoke(Connection& c, const Json& message);
  void on_control_message(Connection& c, const std::string& type, const Json& message);
  // Sends `text` to every control connection, in the order of the calls.
  void to_controls(std::string text);
  // Appends a shell call to the log and tells the control connections about it.
  void record(std::string_view name, std::optional<std::string_view> label, OrderedJson args,
              std::optional<OrderedJson> answer = std::nullopt);
  // Records a call on a window, or fails as the real shell does when there is no such window.
  Status window_call(std::string_view name, std::string_view label, OrderedJson args);
  bool has_window_locked(std::string_view label) const {
    return open_pages_.contains(label) || pending_.contains(label);
  }

  const BridgeOptions options_;
  ApplicationContext ctx_;
  std::unique_ptr<AppState> state_;
  Runtime runtime_;
  AppHandle app_;
  const std::string token_;
  std::uint16_t port_ = 0;
  std::string own_hosts_[2];
  std::string own_origins_[2];

  mutable std::mutex mutex_;
  // One entry per connected page: a label appears once for each page showing it.
  std::multiset<std::string, std::less<>> open_pages_;  // guarded by mutex_
  // Windows created by a command whose page has not connected yet.
  std::set<std::string, std::less<>> pending_;           // guarded by mutex_
  OrderedJson log_ = OrderedJson::array();               // guarded by mutex_
  std::deque<std::optional<std::string>> open_answers_;  // guarded by mutex_
  std::deque<std::optional<std::string>> save_answers_;  // guarded by mutex_
  std::deque<bool> message_answers_;                     // guarded by mutex_

  // Destroyed before the members above: handlers still queued in it refer to them.
  net::io_context io_;
  std::shared_ptr<LoopGate> gate_;
  tcp::acceptor acceptor_;
  net::steady_timer accept_retry_;
  net::executor_work_guard<net::io_context::executor_type> work_;
  // Registered after their hello; the UI loop only.
  std::vector<std::shared_ptr<Connection>> pages_;
  std::vector<std::shared_ptr<Connection>> controls_;
  std::thread loop_;
};

namespace {

websocket::close_reason make_close_reason(websocket::close_code code, std::string_view text) {
  text = text.substr(0, kMaxCloseReason);
  return websocket::close_reason(code, beast::string_view(text.data(), text.size()));
}

// One WebSocket of a page or of the test runner. Lives on the UI loop only.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  enum class Role { Unknown, Page, Control };

  Connection(BridgeHost& host, beast::tcp_stream&& stream)
      : host_(host), ws_(std::move(stream)), hello_timer_(ws_.get_executor()) {}

  void accept(http::request<http::string_body> upgrade);
  // Queues one text message; messages leave in the order they were queued, several to a
  // page in one frame when they were queued together. Dropped once the connection is closing.
  void send(std::string text);
  // Starts the closing handshake; nothing is sent after it.
  void close(websocket::close_code code, std::string_view reason);

  Role role() const { return role_; }
  const std::string& label() const { return label_; }
  void become(Role role, std::string label) {
    role_ = role;
    label_ = std::move(label);
    hello_timer_.cancel();
  }

 private:
  void read();
  void on_read(beast::error_code ec);
  void write_next();
  void finish();

  BridgeHost& host_;
  websocket::stream<beast::tcp_stream> ws_;
  net::steady_timer hello_timer_;
  http::request<http::string_body> upgrade_;
  beast::flat_buffer buffer_;
  std::deque<std::string> outbox_;  // waiting to be written
  std::vector<std::string> in_flight_;  // being written, in order
  std::vector<net::const_buffer> in_flight_buffers_;  // over in_flight_
  bool writing_ = false;             // a write is in flight or about to start
  bool write_failed_ = false;
  Role role_ = Role::Unknown;
  std::string label_;
  bool closing_ = false;
  bool finished_ = false;
};

void Connection::accept(http::request<http::string_body> upgrade) {
  upgrade_ = std::move(upgrade);
  // The WebSocket keeps its own time limits from here on.
  beast::get_lowest_layer(ws_).expires_never();
  auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
  timeouts.handshake_timeout = kWebSocketHandshakeTimeout;
  ws_.set_option(timeouts);
  ws_.read_message_max(kMaxMessageBytes);
  ws_.text(true);
  // One frame per message: split into the default 4 KiB frames, a workspace of megabytes
  // became thousands of writes for the bridge and thousands of frames for the browser.
  ws_.auto_fragment(false);
  // Browsers drop a connection whose offered subprotocol the server does not confirm.
  bool offered = upgrade_[http::field::sec_websocket_protocol].find("zembra-bridge") !=
                 beast::string_view::npos;
  ws_.set_option(websocket::stream_base::decorator([offered](websocket::response_type& res) {
    if (offered) res.set(http::field::sec_websocket_protocol, "zembra-bridge");
  }));
  ws_.async_accept(upgrade_, [self = shared_from_this()](beast::error_code ec) {
    if (ec) return;
    self->hello_timer_.expires_after(self->host_.options().hello_timeout);
    self->hello_timer_.async_wait([weak = self->weak_from_this()](beast::error_code ec) {
      auto c = weak.lock();
      if (!ec && c && c->role_ == Role::Unknown)
        c->close(websocket::close_code::policy_error, "No hello");
    });
    self->read();
  });
}

void Connection::read() {
  ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
    self->on_read(ec);
  });
}

void Connection::on_read(beast::error_code ec) {
  if (ec) return finish();
  std::string text = beast::buffers_to_string(buffer_.data());
  buffer_.consume(buffer_.size());
  // The closing handshake reads the peer's close frame itself.
  if (closing_) return;
  if (role_ == Role::Unknown)
    host_.on_hello(*this, text);
  else
    host_.on_message(*this, text);
  if (!closing_) read();
}

void Connection::send(std::string text) {
  if (closing_ || finished_ || write_failed_) return;
  outbox_.push_back(std::move(text));
  if (writing_) return;
  writing_ = true;
  // Written once the loop has run what is already queued on it: messages posted together
  // (a send's last trace events and its answer, say) then leave together.
  net::post(ws_.get_executor(), [self = shared_from_this()] { self->write_next(); });
}

void Connection::write_next() {
  if (closing_ || write_failed_ || outbox_.empty()) {
    outbox_.clear();
    writing_ = false;
    return;
  }
  in_flight_.clear();
  in_flight_buffers_.clear();
  if (role_ == Role::Page && outbox_.size() > 1) {
    // A page takes several messages in one frame as a JSON array of them, in order. The
    // frame is gathered from the messages where they are: an answer may be megabytes.
    for (std::string& m : outbox_) in_flight_.push_back(std::move(m));
    outbox_.clear();
    static constexpr char kOpen = '[', kComma = ',', kClose = ']';
    for (const std::string& m : in_flight_) {
      in_flight_buffers_.push_back(net::buffer(in_flight_buffers_.empty() ? &kOpen : &kComma, 1));
      in_flight_buffers_.push_back(net::buffer(m));
    }
    in_flight_buffers_.push_back(net::buffer(&kClose, 1));
  } else {
    in_flight_.push_back(std::move(outbox_.front()));
    outbox_.pop_front();
    in_flight_buffers_.push_back(net::buffer(in_flight_.front()));
  }
  ws_.async_write(in_flight_buffers_,
                  [self = shared_from_this()](beast::error_code ec, std::size_t) {
                    // A failed write ends the pending read too, which unregisters us.
                    if (ec) self->write_failed_ = true;
                    // Sent: an answer of megabytes is let go now, not at the next message.
                    self->in_flight_buffers_.clear();
                    self->in_flight_.clear();
                    self->write_next();
                  });
}

void Connection::close(websocket::close_code code, std::string_view reason) {
  if (closing_ || finished_) return;
  closing_ = true;
  ws_.async_close(make_close_reason(code, reason),
                  [self = shared_from_this()](beast::error_code) { self->finish(); });
}

void Connection::finish() {
  if (finished_) return;
  finished_ = true;
  hello_timer_.cancel();
  host_.on_closed(*this);
}

// One HTTP connection: answers asset requests until the peer goes or asks for the bridge.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(BridgeHost& host, tcp::socket socket) : host_(host), stream_(std::move(socket)) {}

  void read();

 private:
  void on_request(http::request<http::string_body> request);
  void refuse(const http::request<http::string_body>& request, http::status status,
              std::string_view why);
  template <class Response>
  void write(Response&& response);
  void shut();

  BridgeHost& host_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
};

// The value of a header that appears exactly once.
std::optional<std::string_view> single_field(const http::request<http::string_body>& request,
                                             http::field field) {
  if (request.count(field) != 1) return std::nullopt;
  return to_std(request[field]);
}

void HttpSession::read() {
  parser_.emplace();
  parser_->body_limit(kMaxRequestBodyBytes);
  stream_.expires_after(kHttpIdleTimeout);
  http::async_read(stream_, buffer_, *parser_,
                   [self = shared_from_this()](beast::error_code ec, std::size_t) {
                     if (ec) return self->shut();
                     self->on_request(self->parser_->release());
                   });
}

void HttpSession::on_request(http::request<http::string_body> request) {
  // Checked before anything else. The Host check keeps out sites whose name was rebound to
  // loopback; the Origin check keeps every other page, sandboxed previews included
  // ("Origin: null"), away from the commands.
  auto host = single_field(request, http::field::host);
  if (!host || !host_.is_own_host(*host))
    return refuse(request, http::status::forbidden, "Forbidden");
  std::string_view target = to_std(request.target());
  std::string_view path = target.substr(0, target.find('?'));
  if (path == kBridgePath) {
    auto origin = single_field(request, http::field::origin);
    if (!origin || !host_.is_own_origin(*origin))
      return refuse(request, http::status::forbidden, "Forbidden");
    if (!websocket::is_upgrade(request))
      return refuse(request, http::status::upgrade_required, "Expected a WebSocket upgrade");
    std::make_shared<Connection>(host_, std::move(stream_))->accept(std::move(request));
    return;
  }
  if (websocket::is_upgrade(request)) return refuse(request, http::status::not_found, "Not found");
  bool head = request.method() == http::verb::head;
  if (!head && request.method() != http::verb::get)
    return refuse(request, http::status::method_not_allowed, "Only GET and HEAD");
  if (!path.starts_with('/')) return refuse(request, http::status::bad_request, "Bad request");

  Result<ServedAsset> served = host_.serve(path);
  if (!served) return refuse(request, http::status::not_found, served.error());
  auto headers = [&](auto& response) {
    response.set(http::field::content_type, served->content_type);
    if (served->policy) response.set("Content-Security-Policy", *served->policy);
    response.set(http::field::cache_control, "no-store");
    response.keep_alive(request.keep_alive());
  };
  if (head) {
    http::response<http::empty_body> response{http::status::ok, request.version()};
    headers(response);
    response.content_length(served->body.size());
    return write(std::move(response));
  }
  http::response<http::vector_body<std::uint8_t>> response{http::status::ok, request.version()};
  headers(response);
  response.body() = std::move(served->body);
  response.prepare_payload();
  write(std::move(response));
}

void HttpSession::refuse(const http::request<http::string_body>& request, http::status status,
                         std::string_view why) {
  http::response<http::string_body> response{status, request.version()};
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  if (status == http::status::method_not_allowed) response.set(http::field::allow, "GET, HEAD");
  response.keep_alive(false);
  response.body() = std::string(why) + "\n";
  response.prepare_payload();
  write(std::move(response));
}

template <class Response>
void HttpSession::write(Response&& response) {
  auto owned = std::make_shared<std::decay_t<Response>>(std::forward<Response>(response));
  http::async_write(stream_, *owned,
                    [self = shared_from_this(), owned](beast::error_code ec, std::size_t) {
                      if (ec || !owned->keep_alive()) return self->shut();
                      self->read();
                    });
}

void HttpSession::shut() {
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace

BridgeHost::BridgeHost(ApplicationContext context, std::unique_ptr<AppState> state,
                       BridgeOptions options, std::string token)
    : options_(options),
      ctx_(std::move(context)),
      state_(std::move(state)),
      app_{ctx_, *this, runtime_, {}},
      token_(std::move(token)),
      gate_(std::make_shared<LoopGate>(io_)),
      acceptor_(io_),
      accept_retry_(io_),
      work_(net::make_work_guard(io_)) {
  app_.state = state_.get();
}

BridgeHost::~BridgeHost() {
  io_.stop();
  if (loop_.joinable()) loop_.join();
  on_run_event(RunEvent::Exit, state_.get());
  runtime_.join();
  // Whatever is still queued is destroyed with the io_context; responders among it answer,
  // and those answers must find the gate shut.
  gate_->close();
  pages_.clear();
  controls_.clear();
}

Status BridgeHost::listen() {
  beast::error_code ec;
  tcp::endpoint at(net::ip::address_v4::loopback(), 0);
  auto failed = [&] {
    return std::unexpected("Could not listen on 127.0.0.1: " + os_error_text(ec.value()));
  };
  if (acceptor_.open(at.protocol(), ec); ec) return failed();
  if (acceptor_.bind(at, ec); ec) return failed();
  if (acceptor_.listen(net::socket_base::max_listen_connections, ec); ec) return failed();
  tcp::endpoint bound = acceptor_.local_endpoint(ec);
  if (ec) return failed();
  port_ = bound.port();
  std::string port = std::to_string(port_);
  own_hosts_[0] = "127.0.0.1:" + port;
  own_hosts_[1] = "localhost:" + port;
  own_origins_[0] = "http://" + own_hosts_[0];
  own_origins_[1] = "http://" + own_hosts_[1];
  accept_next();
  loop_ = std::thread([this] { run_loop(); });
  return {};
}

void BridgeHost::run_loop() {
  for (;;) {
    try {
      io_.run();
      return;
    } catch (const std::exception& e) {
      // The GTK loop would not survive this either; say so loudly and keep serving, so one
      // faulty call does not take the whole test run down with it.
      std::fprintf(stderr, "bridge: an exception escaped the UI loop: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "bridge: an exception escaped the UI loop\n");
    }
  }
}

void BridgeHost::accept_next() {
  acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted) return;
    if (!ec) {
      // Small messages go out at once: with Nagle's algorithm a reply can wait for the
      // peer's delayed acknowledgement, about 40 ms a call.
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      std::make_shared<HttpSession>(*this, std::move(socket))->read();
      return accept_next();
    }
    // Out of descriptors, most likely: try again shortly instead of spinning.
    accept_retry_.expires_after(kAcceptRetryDelay);
    accept_retry_.async_wait([this](beast::error_code ec) {
      if (!ec) accept_next();
    });
  });
}

bool BridgeHost::is_own_host(std::string_view host) const {
  return host == own_hosts_[0] || host == own_hosts_[1];
}

bool BridgeHost::is_own_origin(std::string_view origin) const {
  return origin == own_origins_[0] || origin == own_origins_[1];
}

Result<ServedAsset> BridgeHost::serve(std::string_view path) const {
  const auto& csp = ctx_.config.csp;
  return serve_asset(*ctx_.assets, path,
                     csp ? std::optional<std::string_view>(*csp) : std::nullopt);
}

void BridgeHost::on_hello(Connection& c, std::string_view text) {
  Json m = parse_json_or_discarded(text);
  auto type = string_member(m, "type");
  auto token = string_member(m, "token");
  // Nothing is answered to a wrong hello: not even whether the token was the problem.
  if (type != "hello" || !token || token->size() != token_.size() ||
      sodium_memcmp(token->data(), token_.data(), token_.size()) != 0)
    return c.close(websocket::close_code::policy_error, "Refused");

  auto role = string_member(m, "role");
  if (role == "control") {
    c.become(Connection::Role::Control, "");
    controls_.push_back(c.shared_from_this());
    c.send(R"({"type":"ready","role":"control"})");
    return;
  }
  auto label = string_member(m, "label");
  if (m.contains("role") || !label || label->empty())
    return c.close(websocket::close_code::policy_error, "Refused");
  c.become(Connection::Role::Page, *label);
  pages_.push_back(c.shared_from_this());
  {
    std::scoped_lock l(mutex_);
    open_pages_.insert(*label);
    pending_.erase(*label);
  }
  OrderedJson ready;
  ready["type"] = "ready";
  ready["role"] = "page";
  ready["label"] = *label;
  c.send(ready.dump());
}

void BridgeHost::on_message(Connection& c, std::string_view text) {
  // Too deep a message is refused like one that is not JSON: its arguments are copied and
  // walked further on.
  Json m = parse_json_or_discarded(text);
  if (!m.is_object())
    return c.close(websocket::close_code::protocol_error, "A message must be a JSON object");
  std::string type = string_member(m, "type").value_or("");
  if (c.role() == Connection::Role::Control) return on_control_message(c, type, m);
  if (type != "invoke")
    return c.close(websocket::close_code::protocol_error, "A page may only send invoke messages");
  invoke(c, m);
}

void BridgeHost::invoke(Connection& c, const Json& m) {
  auto id = m.find("id");
  if (id == m.end() || !id->is_number())
    return c.close(websocket::close_code::protocol_error, "An invoke needs a numeric id");
  std::string name = string_member(m, "cmd").value_or("");
  Json args = m.contains("args") ? m["args"] : Json();
  AnswerSink sink = [gate = gate_, conn = c.weak_from_this(), id = *id](Answer a) {
    // Built on the answering thread; only the send itself needs the loop.
    std::string rest;
    if (a.ok && a.arriving)
      rest = json_text(OrderedJson{{"type", "rest"}, {"id", id}, {"text", a.arriving->substr(a.arriving_from)}});
    std::string text = answer_text(id, std::move(a));
    gate->post([conn, text = std::move(text), rest = std::move(rest)]() mutable {
      if (auto live = conn.lock()) {
        live->send(std::move(text));
        if (!rest.empty()) live->send(std::move(rest));
      }
    });
  };
  Invocation inv{name, std::move(args), c.label(), Responder(name, std::move(sink))};
  // The bridge serves nothing but the application's own pages.
  dispatch(app_, std::move(inv), /*local_page=*/true);
}

void BridgeHost::on_control_message(Connection& c, const std::string& type, const Json& m) {
  if (type == "get-log") {
    OrderedJson reply;
    reply["type"] = "log";
    {
      std::scoped_lock l(mutex_);
      reply["calls"] = log_;
    }
    return c.send(reply.dump());
  }
  if (type != "dialog-answers")
    return c.close(websocket::close_code::protocol_error, "Unknown control message: " + type);

  // Read everything first, so a bad entry queues nothing.
  std::deque<std::optional<std::string>> open, save;
  std::deque<bool> message;
  auto paths = [&](const char* key, std::deque<std::optional<std::string>>& out) {
    auto it = m.find(key);
    if (it == m.end()) return true;
    if (!it->is_array()) return false;
    for (const Json& p : *it) {
      if (p.is_null())
        out.emplace_back();
      else if (p.is_string())
        out.emplace_back(p.get<std::string>());
      else
        return false;
    }
    return true;
  };
  auto confirmations = [&] {
    auto it = m.find("message");
    if (it == m.end()) return true;
    if (!it->is_array()) return false;
    for (const Json& b : *it) {
      if (!b.is_boolean()) return false;
      message.push_back(b.get<bool>());
    }
    return true;
  };
  if (!paths("open", open) || !paths("save", save) || !confirmations())
    return c.close(websocket::close_code::protocol_error,
                   "dialog-answers: open and save take paths or nulls, message takes booleans");

  OrderedJson reply;
  reply["type"] = "queued";
  {
    std::scoped_lock l(mutex_);
    open_answers_.insert(open_answers_.end(), open.begin(), open.end());
    save_answers_.insert(save_answers_.end(), save.begin(), save.end());
    message_answers_.insert(message_answers_.end(), message.begin(), message.end());
    reply["open"] = open_answers_.size();
    reply["save"] = save_answers_.size();
    reply["message"] = message_answers_.size();
  }
  c.send(reply.dump());
}

void BridgeHost::on_closed(Connection& c) {
  auto drop = [&](std::vector<std::shared_ptr<Connection>>& list) {
    auto it = std::find_if(list.begin(), list.end(), [&](auto& p) { return p.get() == &c; });
    if (it == list.end()) return false;
    list.erase(it);
    return true;
  };
  if (c.role() == Connection::Role::Control) {
    drop(controls_);
    return;
  }
  if (c.role() != Connection::Role::Page || !drop(pages_)) return;
  bool gone;
  {
    std::scoped_lock l(mutex_);
    open_pages_.erase(open_pages_.find(c.label()));
    gone = !has_window_locked(c.label());
  }
  // A window is destroyed when the last page showing it has gone, however it went.
  if (gone) emit("window-destroyed", Json{{"label", c.label()}});
}

void BridgeHost::to_controls(std::string text) {
  post([this, text = std::move(text)] {
    for (auto& c : controls_) c->send(text);
  });
}

void BridgeHost::record(std::string_view name, std::optional<std::string_view> label,
                        OrderedJson args, std::optional<OrderedJson> answer) {
  OrderedJson call;
  call["name"] = name;
  call["label"] = label ? OrderedJson(*label) : OrderedJson(nullptr);
  call["args"] = std::move(args);
  if (answer) call["answer"] = std::move(*answer);
  OrderedJson push;
  push["type"] = "shell-call";
  for (auto& [key, value] : call.items()) push[key] = value;
  {
    std::scoped_lock l(mutex_);
    log_.push_back(std::move(call));
  }
  to_controls(push.dump());
}

Status BridgeHost::window_call(std::string_view name, std::string_view label, OrderedJson args) {
  {
    std::scoped_lock l(mutex_);
    if (!has_window_locked(label)) return std::unexpected(no_window(label));
  }
  record(name, label, std::move(args));
  return {};
}

void BridgeHost::emit(std::string_view event, const OrderedJson& payload) {
  post([this, text = event_text(event, payload)] {
    for (auto& c : pages_) c->send(text);
  });
}

void BridgeHost::emit_to(std::string_view label, std::string_view event, const OrderedJson& payload) {
  post([this, label = std::string(label), text = event_text(event, payload)] {
    for (auto& c : pages_)
      if (c->label() == label) c->send(text);
  });
}

std::vector<std::string> BridgeHost::window_labels() {
  std::scoped_lock l(mutex_);
  std::set<std::string> labels(open_pages_.begin(), open_pages_.end());
  labels.insert(pending_.begin(), pending_.end());
  return {labels.begin(), labels.end()};
}

Status BridgeHost::create_window(const WebviewWindowOptions& o) {
  {
    std::scoped_lock l(mutex_);
    if (has_window_locked(o.label))
      return std::unexpected("A window labelled \"" + o.label + "\" already exists");
    pending_.insert(o.label);
  }
  OrderedJson m;
  m["type"] = "open-window";
  m["label"] = o.label;
  m["url"] = o.url;
  m["title"] = o.title;
  m["width"] = o.width;
  m["height"] = o.height;
  m["minWidth"] = o.min_width ? OrderedJson(*o.min_width) : OrderedJson(nullptr);
  m["minHeight"] = o.min_height ? OrderedJson(*o.min_height) : OrderedJson(nullptr);
  to_controls(m.dump());
  return {};
}

Status BridgeHost::close_window(std::string_view label) {
  bool never_shown;
  {
    std::scoped_lock l(mutex_);
    if (!has_window_locked(label)) return std::unexpected(no_window(label));
    // A window whose page never connected has nothing to wait for.
    never_shown = !open_pages_.contains(label);
    if (auto it = pending_.find(label); it != pending_.end()) pending_.erase(it);
  }
  OrderedJson m;
  m["type"] = "close-window";
  m["label"] = label;
  to_controls(m.dump());
  if (never_shown) emit("window-destroyed", Json{{"label", label}});
  return {};
}

Status BridgeHost::focus_window(std::string_view label) {
  return window_call("focus", label, OrderedJson::object());
}

Status BridgeHost::unminimize_window(std::string_view label) {
  return window_call("unminimize", label, OrderedJson::object());
}

Status BridgeHost::set_window_title(std::string_view label, std::string_view title) {
  OrderedJson args;
  args["title"] = title;
  return window_call("set_title", label, std::move(args));
}

Status BridgeHost::set_zoom(std::string_view label, double factor) {
  OrderedJson args;
  args["factor"] = factor;
  return window_call("set_zoom", label, std::move(args));
}

void BridgeHost::open_dialog(std::string_view parent_label, OpenDialogOptions options,
                             std::move_only_function<void(std::optional<std::string>)> done) {
  std::optional<std::string> path;
  {
    std::scoped_lock l(mutex_);
    if (!open_answers_.empty()) {
      path = std::move(open_answers_.front());
      open_answers_.pop_front();
    }
  }
  OrderedJson args;
  args["title"] = options.title;
  args["filters"] = filters_json(options.filters);
  args["defaultPath"] = optional_text(options.default_path);
  record("open_dialog", parent_label, std::move(args), optional_text(path));
  // A dialog answers later, on the loop, as the real one does.
  post([done = std::move(done), path = std::move(path)]() mutable { done(std::move(path)); });
}

void BridgeHost::save_dialog(std::string_view parent_label, SaveDialogOptions options,
                             std::move_only_function<void(std::optional<std::string>)> done) {
  std::optional<std::string> path;
  {
    std::scoped_lock l(mutex_);
    if (!save_answers_.empty()) {
      path = std::move(save_answers_.front());
      save_answers_.pop_front();
    }
  }
  OrderedJson args;
  args["title"] = options.title;
  args["filters"] = filters_json(options.filters);
  args["defaultPath"] = optional_text(options.default_path);
  record("save_dialog", parent_label, std::move(args), optional_text(path));
  post([done = std::move(done), path = std::move(path)]() mutable { done(std::move(path)); });
}

void BridgeHost::message_dialog(std::string_view parent_label, MessageDialogOptions options,
                                std::move_only_function<void(bool)> done) {
  bool confirmed = false;
  {
    std::scoped_lock l(mutex_);
    if (!message_answers_.empty()) {
      confirmed = message_answers_.front();
      message_answers_.pop_front();
    }
  }
  OrderedJson args;
  args["title"] = options.title;
  args["message"] = options.message;
  args["kind"] = options.kind;
  args["okLabel"] = options.ok_label;
  args["cancelLabel"] = optional_text(options.cancel_label);
  record("message_dialog", parent_label, std::move(args), OrderedJson(confirmed));
  post([done = std::move(done), confirmed]() mutable { done(confirmed); });
}

Status BridgeHost::open_url(std::string_view url) {
  OrderedJson args;
  args["url"] = url;
  record("open_url", std::nullopt, std::move(args));
  return {};
}

Status BridgeHost::reveal_items(const std::vector<std::string>& paths) {
  OrderedJson args;
  args["paths"] = paths;
  record("reveal_items", std::nullopt, std::move(args));
  return {};
}

void BridgeHost::restart() { record("restart", std::nullopt, OrderedJson::object()); }

Result<std::unique_ptr<BridgeServer>> BridgeServer::start(ApplicationContext context,
                                                          std::unique_ptr<AppState> state,
                                                          BridgeOptions options) {
  if (sodium_init() < 0) return std::unexpected("Could not initialise libsodium");
  unsigned char raw[kTokenBytes];
  randombytes_buf(raw, sizeof raw);
  char hex[2 * kTokenBytes + 1];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  sodium_memzero(raw, sizeof raw);

  auto host = std::make_unique<BridgeHost>(std::move(context), std::move(state), options, hex);
  sodium_memzero(hex, sizeof hex);
  if (Status listening = host->listen(); !listening) return std::unexpected(listening.error());
  return std::unique_ptr<BridgeServer>(new BridgeServer(std::move(host)));
}

BridgeServer::BridgeServer(std::unique_ptr<BridgeHost> host) : host_(std::move(host)) {}
BridgeServer::~BridgeServer() = default;

std::uint16_t BridgeServer::port() const { return host_->port(); }
const std::string& BridgeServer::token() const { return host_->token(); }
ShellHost& BridgeServer::shell() { return *host_; }

std::string BridgeServer::ready_line() const {
  return "BRIDGE READY port=" + std::to_string(port()) + " token=" + token();
}

}  // namespace zembra::bridge
