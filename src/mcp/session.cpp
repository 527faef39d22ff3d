#include "mcp/session.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/writable_pipe.hpp>
#include <boost/process/v2/process.hpp>
#include <boost/process/v2/start_dir.hpp>
#include <boost/process/v2/stdio.hpp>
#include <boost/process/v2/environment.hpp>
// Boost 1.81's header-only mode leaves out the definition of process_environment's set-up.
#include <boost/process/v2/impl/environment.ipp>
#include <algorithm>
#include <array>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "http/cancel.hpp"
#include "http/reply.hpp"
#include "http/send_loop.hpp"
#include "http/trace_text.hpp"
#include "http/transfer.hpp"
#include "lib/json_parse.hpp"
#include "lib/json_text.hpp"
#include "lib/os_error.hpp"
#include "lib/secret_mask.hpp"
#include "lib/text.hpp"
#include "mcp/streams.hpp"

extern char** environ;

namespace zembra::mcp {
namespace {

namespace asio = boost::asio;
namespace bp = boost::process::v2;
using Fail = std::unexpected<std::string>;
using std::chrono::milliseconds;

constexpr std::string_view kProtocolVersion = "2025-06-18";
constexpr milliseconds kDefaultTimeout{60'000};
constexpr milliseconds kEndpointWait{15'000};
constexpr milliseconds kDeleteWait{3'000};
constexpr long kConnectTimeoutMs = 20'000;
// How long a server's process group has to end after SIGTERM before it is killed.
constexpr milliseconds kTermGrace{2'000};

// The thread that runs the child processes' pipes and the reply time-outs. Started on first
// use and never stopped: a session may still be ending while the process exits.
class Loop {
 public:
  static Loop& shared() {
    static Loop* loop = new Loop;
    return *loop;
  }
  asio::io_context& io() { return io_; }

 private:
  Loop() : guard_(io_.get_executor()) {
    // A write to a server that has exited must fail with EPIPE, not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    std::thread([this] {
      while (true) {
        try {
          io_.run();
          return;
        } catch (...) {
          // A handler's bug must not stop every other session's pipes.
        }
      }
    }).detach();
  }
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
};

// The process groups of started servers that have not been reaped yet, by their leader's pid.
struct Groups {
  std::mutex mutex;
  std::set<pid_t> live;  // guarded by mutex
};
Groups& groups() {
  static Groups* g = new Groups;
  return *g;
}

// Reaps the leader if it has ended; true when the whole group is gone.
bool group_gone(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) > 0) {
  }
  return ::kill(-pid, 0) != 0 && errno == ESRCH;
}

void forget_group(pid_t pid) {
  std::scoped_lock l(groups().mutex);
  groups().live.erase(pid);
}

// Polls the group on the loop until it is gone: SIGKILL after the grace period, and a bound
// after that, so nothing polls forever.
void reap_group(pid_t pid, std::chrono::steady_clock::time_point since) {
  if (group_gone(pid)) return forget_group(pid);
  auto waited = std::chrono::steady_clock::now() - since;
  if (waited > kTermGrace) ::kill(-pid, SIGKILL);
  if (waited > kTermGrace + std::chrono::seconds(30)) return forget_group(pid);
  auto timer = std::make_shared<asio::steady_timer>(Loop::shared().io(), milliseconds(50));
  timer->async_wait([timer, pid, since](const boost::system::error_code&) { reap_group(pid, since); });
}

void end_group(pid_t pid) {
  ::kill(-pid, SIGTERM);
  asio::post(Loop::shared().io(), [pid] { reap_group(pid, std::chrono::steady_clock::now()); });
}

// Closes every descriptor from `low` to `high`; async-signal-safe.
void close_descriptors(int low, int high) {
  if (low > high) return;
  if (::close_range(static_cast<unsigned>(low), static_cast<unsigned>(high), 0) == 0) return;
  rlimit limit{};
  int last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                 ? static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20)) - 1
                 : 65535;
  for (int fd = low; fd <= std::min(high, last); ++fd) ::close(fd);
}

// In the child, between fork and exec (after its standard streams were put in place): its
// own process group, so that the whole tree it starts can be ended together; the default
// SIGPIPE the program itself ignores; nothing open but its three streams, so that it reads
// the end of its input once the program has gone, however the program ended; and, should it
// not read its input, ended with the program all the same.
struct ChildSetup {
  pid_t parent = ::getpid();

  template <class Launcher>
  bp::error_code on_exec_setup(Launcher& launcher, const bp::filesystem::path&, const char* const*) {
    if (::setpgid(0, 0) != 0) return bp::error_code(errno, boost::system::system_category());
    ::signal(SIGPIPE, SIG_DFL);
    // A stream that was already at its number was not duplicated and keeps close-on-exec.
    for (int fd = 0; fd <= 2; ++fd) ::fcntl(fd, F_SETFD, 0);
    // The launcher's own error report is close-on-exec and must stay until the exec.
    int keep = -1;
    for (int fd : launcher.fd_whitelist)
      if (fd > 2) keep = fd;
    if (keep < 0) {
      close_descriptors(3, INT_MAX);
    } else {
      close_descriptors(3, keep - 1);
      close_descriptors(keep + 1, INT_MAX);
    }
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
      return bp::error_code(errno, boost::system::system_category());
    // The program may have ended before the request above was made.
    if (::getppid() != parent) ::_exit(127);
    return {};
  }
};

// A pipe whose two ends are close-on-exec: the child gets only the end it is handed.
Status open_pipe(int (&ends)[2]) {
  if (::pipe2(ends, O_CLOEXEC) != 0) return Fail(os_error_text(errno));
  return {};
}

// `name` found on `path` as execvp would, or `name` itself when it holds a slash.
std::string find_program(const std::string& name, std::string_view path) {
  if (name.find('/') != std::string::npos) return name;
  while (true) {
    std::size_t colon = path.find(':');
    std::string dir(path.substr(0, colon));
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) {
      std::error_code ec;
      if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return {};
}

std::string origin_of(const http::Url& url) {
  auto port = url.effective_port();
  return url.scheme + "://" + url.host.value_or("") + ":" + (port ? std::to_string(*port) : "");
}

std::string curl_failure_text(const http::HopEnd& end) {
  http::ErrorChain chain{curl_easy_strerror(end.code), {}};
  if (!end.detail.empty()) chain.causes.push_back(end.detail);
  return http::error_chain_text(chain);
}

bool visible_ascii(std::string_view s) {
  for (char c : s) {
    auto b = static_cast<unsigned char>(c);
    if (!(b == '\t' || (b >= 0x20 && b <= 0x7E))) return false;
  }
  return true;
}

std::optional<std::string> header_value(const http::HeaderList& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (ascii_lower(n) == ascii_lower(name)) return v;
  return std::nullopt;
}

enum class Kind { Stdio, Http, Sse };

class Exchange;

}  // namespace

class Session final : public ServerSession, public std::enable_shared_from_this<Session> {
 public:
  Session(std::string id, TrafficSink sink, milliseconds timeout, Kind kind)
      : id_(std::move(id)), sink_(std::move(sink)), timeout_(timeout), kind_(kind) {}
  ~Session() override;

  void close() override;

  void emit(std::string_view dir, OrderedJson message) const {
    if (sink_) sink_(traffic_record(id_, dir, std::move(message)));
  }

  const std::string id_;
  const TrafficSink sink_;
  const milliseconds timeout_;
  const Kind kind_;
  std::atomic<std::int64_t> next_id_{1};

  std::mutex pending_mutex_;
  std::map<std::int64_t, RequestDone> pending_;  // guarded by pending_mutex_

  std::mutex tasks_mutex_;
  std::vector<std::shared_ptr<Exchange>> tasks_;  // guarded by tasks_mutex_

  // Standard streams: set before the session is shared, then used on the loop's thread only.
  pid_t pid_ = -1;
  std::unique_ptr<asio::writable_pipe> stdin_;
  std::unique_ptr<asio::readable_pipe> stdout_;
  std::unique_ptr<asio::readable_pipe> stderr_;
  std::array<char, 8192> stdout_buffer_{};
  std::array<char, 8192> stderr_buffer_{};
  LineSplitter stdout_lines_;
  LineSplitter stderr_lines_;
  std::deque<std::pair<std::string, std::move_only_function<void(Outcome<void>)>>> writes_;
  bool writing_ = false;
  std::mutex child_mutex_;
  bool child_running_ = false;  // guarded by child_mutex_

  // HTTP: fixed at connect.
  http::Url url_;
  std::string url_text_;
  http::HeaderList headers_;
  std::string proxy_;
  bool verify_tls_ = true;

  std::mutex slots_mutex_;
  std::optional<std::string> server_session_id_;  // guarded by slots_mutex_
  std::optional<std::string> protocol_version_;   // guarded by slots_mutex_
  std::optional<std::string> message_endpoint_;   // guarded by slots_mutex_
  std::condition_variable endpoint_notify_;
};

namespace {

// One HTTP exchange of a session on the send loop, reporting its head, body chunks and end.
class Exchange : public std::enable_shared_from_this<Exchange> {
 public:
  std::function<http::BodyMode(const http::HopHead&)> on_head;
  std::function<bool(std::string_view)> on_data;
  std::move_only_function<void(const http::HopEnd&)> on_end;
  std::atomic<bool> ended{false};

  // Builds the transfer; the error is the client's text.
  Status prepare(http::HopRequest request) {
    body_ = request.body ? *request.body : std::string();
    if (request.body) request.body = &body_;
    auto transfer = http::Transfer::create(request);
    if (!transfer) return Fail(transfer.error());
    transfer_ = std::move(*transfer);
    curl_easy_setopt(transfer_->easy(), CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    // A long-lived stream sends nothing for minutes at a time.
    curl_easy_setopt(transfer_->easy(), CURLOPT_TCP_KEEPALIVE, 1L);
    return {};
  }

  void start() {
    auto self = shared_from_this();
    transfer_->listen(
        cancel_, [this](const http::HopHead& h) { return on_head ? on_head(h) : http::BodyMode::Discard; },
        [this](std::string_view d) { return on_data ? on_data(d) : false; });
    http::SendLoop& loop = http::SendLoop::shared();
    loop.post([self, &loop] {
      bool added = loop.add(self->transfer_->easy(), [self](CURLcode rc) { self->finish(rc); });
      if (!added) self->finish(CURLE_FAILED_INIT);
    });
  }

  // Stops the exchange at once; its end is not reported.
  void abort() {
    if (ended.exchange(true)) return;
    cancel_.fire();
    auto self = shared_from_this();
    http::SendLoop& loop = http::SendLoop::shared();
    loop.post([self, &loop] {
      loop.remove(self->transfer_->easy());
      self->release();
    });
  }

 private:
  void finish(CURLcode rc) {
    http::HopEnd end = transfer_->end(rc);
    if (!ended.exchange(true) && on_end) on_end(end);
    release();
  }
  // The callbacks hold the session; let go of it once the exchange is over.
  void release() {
    on_head = nullptr;
    on_data = nullptr;
    on_end = nullptr;
  }

  std::string body_;
  std::unique_ptr<http::Transfer> transfer_;
  http::CancelSignal cancel_;
};

using SessionPtr = std::shared_ptr<Session>;

void spawn_task(const SessionPtr& s, const std::shared_ptr<Exchange>& task) {
  std::scoped_lock l(s->tasks_mutex_);
  std::erase_if(s->tasks_, [](const std::shared_ptr<Exchange>& t) { return t->ended.load(); });
  s->tasks_.push_back(task);
}

// Called once with the outcome of sending one message: `TimedOut` when an HTTP POST got no
// answer within the session's reply time-out.
using PostDone = std::move_only_function<void(Outcome<void>)>;

void post_message(const SessionPtr& s, const Json& message, PostDone done);

void post_in_background(const SessionPtr& s, const Json& message) {
  post_message(s, message, [](Outcome<void>) {});
}

void dispatch_incoming(const SessionPtr& s, const Json& value) {
  if (value.is_array()) {
    for (const Json& item : value) dispatch_incoming(s, item);
    return;
  }
  s->emit("in", OrderedJson(value));
  if (!value.is_object()) return;
  auto method = value.find("method");
  bool has_method = method != value.end() && method->is_string();
  auto id = value.find("id");
  if (id == value.end()) return;
  if (has_method) {
    std::string name = method->get<std::string>();
    Json answer = {{"jsonrpc", "2.0"}, {"id", *id}};
    if (name == "roots/list")
      answer["result"] = {{"roots", Json::array()}};
    else if (name == "ping")
      answer["result"] = Json::object();
    else
      answer["error"] = {{"code", -32601}, {"message", "Zembra does not support " + name}};
    post_in_background(s, answer);
    return;
  }
  std::int64_t key;
  if (id->is_number_unsigned()) {
    if (id->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return;
    key = static_cast<std::int64_t>(id->get<std::uint64_t>());
  } else if (id->is_number_integer()) {
    key = id->get<std::int64_t>();
  } else {
    return;
  }
  RequestDone done;
  {
    std::scoped_lock l(s->pending_mutex_);
    auto node = s->pending_.extract(key);
    if (!node) return;
    done = std::move(node.mapped());
  }
  if (auto error = value.find("error"); error != value.end()) return done(Fail(rpc_error_text(*error)));
  auto result = value.find("result");
  done(result == value.end() ? Json(nullptr) : *result);
}

// One event of a stream whose response came from `stream_url`.
void handle_event(const SessionPtr& s, const StreamEvent& event, const http::Url& stream_url) {
  if (event.name == "endpoint") {
    std::string_view reference = http::trim_unicode_space(event.data);
    auto resolved = http::parse_url(reference, &stream_url);
    if (!resolved) return s->emit("error", "Bad endpoint from server: " + resolved.error());
    // Every later POST carries the session's headers (its authorization among them): they
    // may only go back to the server that holds the stream.
    if (origin_of(*resolved) != origin_of(stream_url))
      return s->emit("error", "Bad endpoint from server: " + mask_url(resolved->href()) +
                                  " is not on the event stream's origin");
    std::string href = resolved->href_without_fragment();
    s->emit("info", "Server message endpoint: " + mask_url(href));
    {
      std::scoped_lock l(s->slots_mutex_);
      s->message_endpoint_ = href;
    }
    s->endpoint_notify_.notify_all();
    return;
  }
  Json value = parse_json_or_discarded(event.data);
  if (value.is_discarded())
    return s->emit("error", "Unreadable event from server: " + truncate_with_ellipsis(event.data, 300));
  dispatch_incoming(s, value);
}

// The body handler of an event stream: feeds the parser and handles the blocks it completes.
std::function<bool(std::string_view)> stream_reader(const SessionPtr& s, http::Url stream_url) {
  auto parser = std::make_shared<EventStreamParser>();
  return [s, parser, stream_url = std::move(stream_url)](std::string_view chunk) {
    if (s->closed()) return false;
    for (const StreamEvent& e : parser->feed(chunk)) handle_event(s, e, stream_url);
    return !s->closed();
  };
}

// The session's extra headers, then each fixed header whose name none of them has.
http::HeaderList with_fixed(const SessionPtr& s, const http::HeaderList& fixed) {
  http::HeaderList out = s->headers_;
  for (const auto& [name, value] : fixed)
    if (!header_value(s->headers_, name)) out.emplace_back(name, value);
  return out;
}

http::HopRequest hop(const SessionPtr& s, std::string method, std::string url, http::HeaderList headers) {
  http::HopRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.headers = std::move(headers);
  r.proxy = s->proxy_;
  r.verify_tls = s->verify_tls_;
  return r;
}

void post_http(const SessionPtr& s, const Json& message, PostDone done) {
  std::string target;
  http::HeaderList fixed{{"Content-Type", "application/json"},
                         {"Accept", "application/json, text/event-stream"}};
  {
    std::scoped_lock l(s->slots_mutex_);
    if (s->kind_ == Kind::Sse) {
      if (!s->message_endpoint_) return done(fail("The server has not announced its message endpoint"));
      target = *s->message_endpoint_;
    } else {
      target = s->url_text_;
    }
    if (s->server_session_id_) fixed.emplace_back("Mcp-Session-Id", *s->server_session_id_);
    if (s->protocol_version_) fixed.emplace_back("MCP-Protocol-Version", *s->protocol_version_);
  }
  std::string body = json_text(message);
  http::HopRequest request = hop(s, "POST", target, with_fixed(s, fixed));
  request.body = &body;
  // A server that never answers a POST (an HTTP+SSE server given an unknown session id) would
  // otherwise hold the caller for good.
  request.time_left = s->timeout_;
  auto exchange = std::make_shared<Exchange>();
  if (Status st = exchange->prepare(request); !st) return done(fail(st.error()));

  struct State {
    PostDone done;
    int status = 0;
    bool answered = false;
    bool streaming = false;
    bool had_id = false;
    std::string body;
    std::function<bool(std::string_view)> stream;
    void answer(Outcome<void> st) {
      if (answered) return;
      answered = true;
      done(std::move(st));
    }
  };
  auto state = std::make_shared<State>();
  state->done = std::move(done);
  auto target_url = http::parse_url(target);
  std::weak_ptr<Exchange> weak = exchange;
  exchange->on_head = [s, state, weak, target_url](const http::HopHead& head) {
    state->status = head.status;
    if (auto id = header_value(head.headers, "mcp-session-id"); id && visible_ascii(*id)) {
      bool changed;
      {
        std::scoped_lock l(s->slots_mutex_);
        changed = s->server_session_id_ != *id;
        s->server_session_id_ = *id;
      }
      if (changed) s->emit("info", "Server assigned session id " + *id);
    }
    {
      std::scoped_lock l(s->slots_mutex_);
      state->had_id = s->server_session_id_.has_value();
    }
    if (head.status == 202) {
      state->answer({});
      return http::BodyMode::Discard;
    }
    std::string type = ascii_lower(header_value(head.headers, "content-type").value_or(""));
    if (head.status >= 200 && head.status < 300 && visible_ascii(type) &&
        type.starts_with("text/event-stream") && target_url) {
      state->streaming = true;
      state->stream = stream_reader(s, *target_url);
      if (auto ex = weak.lock()) spawn_task(s, ex);
      state->answer({});
    }
    return http::BodyMode::Read;
  };
  exchange->on_data = [state](std::string_view chunk) {
    if (state->streaming) return state->stream(chunk);
    state->body.append(chunk);
    return true;
  };
  exchange->on_end = [s, state](const http::HopEnd& end) {
    using How = http::HopEnd::How;
    if (state->streaming) {
      if (end.how == How::Failed && !s->closed())
        s->emit("error", "Event stream ended: " + curl_failure_text(end));
      return;
    }
    if (state->answered) return;
    if (end.how == How::Cancelled) return state->answer(fail("HTTP request failed: Request cancelled"));
    FailureKind kind = end.code == CURLE_OPERATION_TIMEDOUT ? FailureKind::TimedOut : FailureKind::Failed;
    if (!end.head_seen) return state->answer(fail(kind, "HTTP request failed: " + curl_failure_text(end)));
    bool ok = state->status >= 200 && state->status < 300;
    if (ok && end.how == How::Failed) return state->answer(fail(kind, curl_easy_strerror(end.code)));
    std::string text = utf8_lossy(end.how == How::Complete ? state->body : std::string());
    if (ok) {
      if (trim_ascii_space(text).empty()) return state->answer({});
      Json value = parse_json_or_discarded(text);
      if (value.is_discarded()) {
        if (s->kind_ == Kind::Http)
          s->emit("error", "Server replied with non-JSON: " + truncate_with_ellipsis(text, 300));
        return state->answer({});
      }
      dispatch_incoming(s, value);
      return state->answer({});
    }
    if (state->status == 404 && state->had_id)
      return state->answer(fail("The server ended this session (HTTP 404). Reconnect to start a new one."));
    std::string reason(http::reason_phrase(state->status));
    if (reason.empty()) reason = "<unknown status code>";
    std::string error = "HTTP " + std::to_string(state->status) + " " + reason;
    if (!text.empty()) error += ": " + truncate_with_ellipsis(text, 600);
    state->answer(fail(error));
  };
  exchange->start();
}

void write_next(const SessionPtr& s) {
  if (s->writes_.empty()) {
    s->writing_ = false;
    return;
  }
  s->writing_ = true;
  asio::async_write(*s->stdin_, asio::buffer(s->writes_.front().first),
                    [s](const boost::system::error_code& ec, std::size_t) {
                      auto done = std::move(s->writes_.front().second);
                      s->writes_.pop_front();
                      if (ec)
                        done(fail("Could not write to the server process: " + os_error_text(ec.value())));
                      else
                        done({});
                      write_next(s);
                    });
}

void post_message(const SessionPtr& s, const Json& message, PostDone done) {
  s->emit("out", OrderedJson(message));
  if (s->kind_ != Kind::Stdio) return post_http(s, message, std::move(done));
  std::string line = json_text(message) + "\n";
  asio::post(Loop::shared().io(), [s, line = std::move(line), done = std::move(done)]() mutable {
    s->writes_.emplace_back(std::move(line), std::move(done));
    if (!s->writing_) write_next(s);
  });
}

// Waits for a posted message.
Status post_and_wait(const SessionPtr& s, const Json& message) {
  auto promise = std::make_shared<std::promise<Status>>();
  auto future = promise->get_future();
  post_message(s, message, [promise](Outcome<void> sent) {
    promise->set_value(sent ? Status() : Status(Fail(std::move(sent.error().text))));
  });
  return future.get();
}

void session_request(const SessionPtr& s, const std::string& method, const Json& params, RequestDone done) {
  if (s->closed()) return done(Fail(std::string("Not connected")));
  std::int64_t id = s->next_id_.fetch_add(1);
  {
    std::scoped_lock l(s->pending_mutex_);
    s->pending_.emplace(id, std::move(done));
  }
  Json message = {{"id", id}, {"jsonrpc", "2.0"}, {"method", method}, {"params", params}};
  auto take = [](Session& session, std::int64_t key) -> RequestDone {
    std::scoped_lock l(session.pending_mutex_);
    auto node = session.pending_.extract(key);
    return node ? std::move(node.mapped()) : RequestDone();
  };
  std::weak_ptr<Session> weak = s;
  // No reply in time: the request is given up and the server told so.
  auto time_out = [weak, id, method, take] {
    SessionPtr s = weak.lock();
    if (!s) return;
    RequestDone done = take(*s, id);
    if (!done) return;
    std::string text = "No reply to " + method + " within " + std::to_string(s->timeout_.count()) + " ms";
    Json cancel = {{"jsonrpc", "2.0"},
                   {"method", "notifications/cancelled"},
                   {"params", {{"requestId", id}, {"reason", "Timed out in Zembra"}}}};
    auto shared_done = std::make_shared<RequestDone>(std::move(done));
    post_message(s, cancel, [shared_done, text](Outcome<void>) { (*shared_done)(Fail(text)); });
  };
  post_message(s, message, [weak, id, take, time_out](Outcome<void> sent) {
    SessionPtr s = weak.lock();
    if (!s) return;
    // A POST answered by its reply took the whole reply time-out already.
    if (!sent && sent.error().kind == FailureKind::TimedOut) return time_out();
    if (!sent) {
      if (RequestDone done = take(*s, id)) done(Fail(sent.error().text));
      return;
    }
    auto timer = std::make_shared<asio::steady_timer>(Loop::shared().io(), s->timeout_);
    timer->async_wait([timer, time_out](const boost::system::error_code&) { time_out(); });
  });
}

Result<Json> request_and_wait(const SessionPtr& s, const std::string& method, const Json& params) {
  auto promise = std::make_shared<std::promise<Result<Json>>>();
  auto future = promise->get_future();
  session_request(s, method, params, [promise](Result<Json> r) { promise->set_value(std::move(r)); });
  return future.get();
}

void disconnect_session(const SessionPtr& s) {
  if (s->closed()) return;
  std::optional<std::string> id;
  if (s->kind_ == Kind::Http) {
    std::scoped_lock l(s->slots_mutex_);
    id = s->server_session_id_;
  }
  if (id) {
    http::HopRequest request = hop(s, "DELETE", s->url_text_, with_fixed(s, {{"Mcp-Session-Id", *id}}));
    request.time_left = kDeleteWait;
    auto exchange = std::make_shared<Exchange>();
    if (exchange->prepare(request)) {
      auto promise = std::make_shared<std::promise<void>>();
      auto future = promise->get_future();
      exchange->on_end = [promise](const http::HopEnd&) { promise->set_value(); };
      exchange->start();
      if (future.wait_for(kDeleteWait + milliseconds(500)) != std::future_status::ready) exchange->abort();
    }
  }
  s->close();
  s->emit("closed", "Disconnected");
}

void read_stdout(const SessionPtr& s);
void read_stderr(const SessionPtr& s);

void stdout_line(const SessionPtr& s, const std::string& line) {
  if (trim_ascii_space(line).empty()) return;
  Json value = parse_json_or_discarded(line);
  if (value.is_discarded()) return s->emit("stderr", "(stdout) " + line);
  dispatch_incoming(s, value);
}

void read_stdout(const SessionPtr& s) {
  s->stdout_->async_read_some(
      asio::buffer(s->stdout_buffer_), [s](const boost::system::error_code& ec, std::size_t n) {
        if (!s->closed())
          for (const std::string& line : s->stdout_lines_.feed({s->stdout_buffer_.data(), n}))
            stdout_line(s, line);
        if (!ec) return read_stdout(s);
        if (s->closed()) return;
        for (const std::string& line : s->stdout_lines_.finish()) stdout_line(s, line);
        if (s->closed()) return;
        s->close();
        s->emit("closed", "The server process exited");
      });
}

// Drained to its end whatever it holds, so a server never blocks on a full pipe; its lines
// are reported while the session is open.
void read_stderr(const SessionPtr& s) {
  s->stderr_->async_read_some(
      asio::buffer(s->stderr_buffer_), [s](const boost::system::error_code& ec, std::size_t n) {
        for (const std::string& line : s->stderr_lines_.feed({s->stderr_buffer_.data(), n}))
          if (!s->closed()) s->emit("stderr", line);
        if (!ec) return read_stderr(s);
        for (const std::string& line : s->stderr_lines_.finish())
          if (!s->closed()) s->emit("stderr", line);
      });
}

// The program's environment with the config's entries laid over it.
std::vector<std::string> child_environment(const http::HeaderList& extra, std::string& path) {
  std::map<std::string, std::string> env;
  std::vector<std::string> order;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    std::string name(entry.substr(0, eq));
    if (env.emplace(name, std::string(entry.substr(eq + 1))).second) order.push_back(name);
  }
  for (const auto& [name, value] : extra) {
    std::string trimmed(http::trim_unicode_space(name));
    if (trimmed.empty() || trimmed.find('=') != std::string::npos) continue;
    if (env.insert_or_assign(trimmed, value).second) order.push_back(trimmed);
  }
  path = env.count("PATH") ? env["PATH"] : "/usr/local/bin:/usr/bin:/bin";
  std::vector<std::string> out;
  for (const std::string& name : order) out.push_back(name + "=" + env[name]);
  return out;
}

Result<SessionPtr> start_stdio(const ConnectConfig& config, TrafficSink sink, milliseconds timeout) {
  auto argv = child_command(config);
  if (!argv) return Fail(argv.error());
  const std::string& command = argv->front();
  std::string path;
  std::vector<std::string> env = child_environment(config.env, path);
  std::string start_fail = "Could not start \"" + command + "\": ";
  std::string program = find_program(command, path);
  if (program.empty()) return Fail(start_fail + os_error_text(ENOENT));
  std::string given_cwd = config.cwd.value_or("");
  std::string cwd(http::trim_unicode_space(given_cwd));

  auto s = std::make_shared<Session>(config.sessionId, std::move(sink), timeout, Kind::Stdio);
  asio::io_context& io = Loop::shared().io();
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  Status piped = open_pipe(in);
  if (piped) piped = open_pipe(out);
  if (piped) piped = open_pipe(err);
  if (!piped) {
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
      if (fd >= 0) ::close(fd);
    return Fail(start_fail + piped.error());
  }
  s->stdin_ = std::make_unique<asio::writable_pipe>(io, in[1]);
  s->stdout_ = std::make_unique<asio::readable_pipe>(io, out[0]);
  s->stderr_ = std::make_unique<asio::readable_pipe>(io, err[0]);
  asio::readable_pipe child_in(io, in[0]);
  asio::writable_pipe child_out(io, out[1]), child_err(io, err[1]);
  std::vector<std::string> args(argv->begin() + 1, argv->end());
  // Started from the loop's thread, which lives as long as the program: the child is ended
  // when the thread that started it ends.
  std::promise<Result<pid_t>> spawned;
  asio::post(io, [&] {
    try {
      bp::process child(io, bp::filesystem::path(program), args,
                        bp::process_stdio{child_in, child_out, child_err},
                        bp::process_start_dir{bp::filesystem::path(cwd.empty() ? "." : cwd)},
                        bp::process_environment{env}, ChildSetup{});
      pid_t pid = child.id();
      {
        std::scoped_lock l(groups().mutex);
        groups().live.insert(pid);
      }
      child.detach();
      spawned.set_value(pid);
    } catch (const boost::system::system_error& e) {
      spawned.set_value(Fail(start_fail + os_error_text(e.code().value())));
    } catch (const std::exception& e) {
      spawned.set_value(Fail(start_fail + e.what()));
    }
  });
  Result<pid_t> pid = spawned.get_future().get();
  if (!pid) return Fail(pid.error());
  s->pid_ = *pid;
  {
    std::scoped_lock l(s->child_mutex_);
    s->child_running_ = true;
  }
  child_in.close();
  child_out.close();
  child_err.close();
  std::string note = "Started " + command + " ";
  std::string previous;
  for (std::size_t i = 0; i < config.args.size(); ++i) {
    if (i) note += " ";
    note += mask_argument(config.args[i], i ? std::string_view(config.args[i - 1]) : std::string_view());
  }
  note += " (pid " + std::to_string(s->pid_) + ")";
  s->emit("info", note);
  asio::post(io, [s] {
    read_stdout(s);
    read_stderr(s);
  });
  return s;
}

Result<SessionPtr> start_http(const ConnectConfig& config, TrafficSink sink, milliseconds timeout, bool legacy) {
  auto url = server_url(config);
  if (!url) return Fail(url.error());
  auto headers = checked_headers(config.headers);
  if (!headers) return Fail(headers.error());
  auto proxy = proxy_url(config.proxy);
  if (!proxy) return Fail(proxy.error());
  auto s = std::make_shared<Session>(config.sessionId, std::move(sink), timeout,
                                     legacy ? Kind::Sse : Kind::Http);
  s->url_ = *url;
  s->url_text_ = url->href_without_fragment();
  s->headers_ = std::move(*headers);
  s->proxy_ = std::move(*proxy);
  s->verify_tls_ = config.verifyTls;
  s->emit("info", "Connecting to " + mask_url(url->href()) +
                      (legacy ? " (HTTP+SSE)" : " (Streamable HTTP)"));
  if (!legacy) return s;

  // The event stream, which announces where messages are posted and carries the replies.
  auto exchange = std::make_shared<Exchange>();
  if (Status st = exchange->prepare(hop(s, "GET", s->url_text_, with_fixed(s, {{"Accept", "text/event-stream"}}))); !st)
    return Fail(st.error());
  auto head = std::make_shared<std::promise<Result<int>>>();
  auto answered = head->get_future();
  auto head_set = std::make_shared<std::atomic<bool>>(false);
  auto reader = stream_reader(s, s->url_);
  exchange->on_head = [head, head_set](const http::HopHead& h) {
    if (!head_set->exchange(true)) head->set_value(h.status);
    return h.status >= 200 && h.status < 300 ? http::BodyMode::Read : http::BodyMode::Discard;
  };
  exchange->on_data = reader;
  exchange->on_end = [s, head, head_set](const http::HopEnd& end) {
    if (!head_set->exchange(true)) {
      head->set_value(Fail("Could not open the event stream: " + curl_failure_text(end)));
      return;
    }
    if (end.how == http::HopEnd::How::Failed && !s->closed())
      s->emit("error", "Event stream ended: " + curl_failure_text(end));
  };
  spawn_task(s, exchange);
  exchange->start();
  Result<int> status = answered.get();
  if (!status) {
    s->close();
    return Fail(status.error());
  }
  if (*status < 200 || *status > 299) {
    s->close();
    std::string reason(http::reason_phrase(*status));
    return Fail("Event stream answered HTTP " + std::to_string(*status) + " " +
                (reason.empty() ? "<unknown status code>" : reason));
  }
  std::unique_lock l(s->slots_mutex_);
  if (!s->endpoint_notify_.wait_for(l, kEndpointWait, [&] { return s->message_endpoint_.has_value(); })) {
    l.unlock();
    s->close();
    return Fail(std::string("The server did not announce a message endpoint (is this an HTTP+SSE server?)"));
  }
  return s;
}

void listen_server_stream(const SessionPtr& s) {
  http::HeaderList fixed{{"Accept", "text/event-stream"}};
  {
    std::scoped_lock l(s->slots_mutex_);
    if (s->server_session_id_) fixed.emplace_back("Mcp-Session-Id", *s->server_session_id_);
    if (s->protocol_version_) fixed.emplace_back("MCP-Protocol-Version", *s->protocol_version_);
  }
  auto exchange = std::make_shared<Exchange>();
  if (!exchange->prepare(hop(s, "GET", s->url_text_, with_fixed(s, fixed)))) return;
  auto listening = std::make_shared<bool>(false);
  auto reader = stream_reader(s, s->url_);
  exchange->on_head = [s, listening](const http::HopHead& h) {
    std::optional<std::string> type = header_value(h.headers, "content-type");
    if (h.status >= 200 && h.status < 300 && type && visible_ascii(*type) &&
        type->starts_with("text/event-stream")) {
      *listening = true;
      s->emit("info", "Listening for server-initiated messages");
      return http::BodyMode::Read;
    }
    s->emit("info", "Server has no standalone event stream (HTTP " + std::to_string(h.status) + ")");
    return http::BodyMode::Discard;
  };
  exchange->on_data = [listening, reader](std::string_view chunk) { return *listening && reader(chunk); };
  exchange->on_end = [s, listening](const http::HopEnd& end) {
    if (*listening && end.how == http::HopEnd::How::Failed && !s->closed())
      s->emit("error", "Event stream ended: " + curl_failure_text(end));
  };
  spawn_task(s, exchange);
  exchange->start();
}

SessionPtr find_session(SessionTable& table, const std::string& id) {
  return std::dynamic_pointer_cast<Session>(table.find(id));
}

}  // namespace

Session::~Session() = default;

void Session::close() {
  if (!mark_closed()) return;
  std::vector<std::shared_ptr<Exchange>> tasks;
  {
    std::scoped_lock l(tasks_mutex_);
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) t->abort();
  std::map<std::int64_t, RequestDone> pending;
  {
    std::scoped_lock l(pending_mutex_);
    pending.swap(pending_);
  }
  for (auto& [id, done] : pending) done(Fail(std::string("Connection closed before the server replied")));
  if (kind_ == Kind::Stdio) {
    bool running;
    {
      std::scoped_lock l(child_mutex_);
      running = std::exchange(child_running_, false);
    }
    if (running && pid_ > 0) end_group(pid_);
  }
}

OrderedJson traffic_record(const std::string& session_id, std::string_view dir, OrderedJson message) {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  double ms = since.count() < 0
                  ? 0.0
                  : std::chrono::duration<double, std::milli>(since).count();
  OrderedJson record;
  record["sessionId"] = session_id;
  record["t"] = ms;
  record["dir"] = dir;
  record["message"] = std::move(message);
  return record;
}

std::string truncate_with_ellipsis(std::string_view text, std::size_t limit) {
  return clip_text(text, limit);
}

std::string rpc_error_text(const Json& error) {
  std::string message = "Unknown error";
  std::string code;
  const Json* data = nullptr;
  if (error.is_object()) {
    if (auto m = error.find("message"); m != error.end() && m->is_string()) message = m->get<std::string>();
    if (auto c = error.find("code"); c != error.end() && c->is_number_integer() &&
                                     !(c->is_number_unsigned() && c->get<std::uint64_t>() > INT64_MAX))
      code = " (" + c->dump() + ")";
    if (auto d = error.find("data"); d != error.end() && !d->is_null()) data = &*d;
  }
  if (data) return message + code + ": " + json_text(*data);
  return message + code;
}

Result<Json> connect_session(const ConnectConfig& config, SessionTable& table, TrafficSink sink) {
  if (auto old = std::dynamic_pointer_cast<Session>(table.take(config.sessionId))) disconnect_session(old);
  milliseconds timeout = config.timeoutMs == 0 ? kDefaultTimeout : milliseconds(config.timeoutMs);
  Result<SessionPtr> started = Fail("Unknown transport: " + config.transport);
  if (config.transport == "stdio")
    started = start_stdio(config, std::move(sink), timeout);
  else if (config.transport == "http")
    started = start_http(config, std::move(sink), timeout, false);
  else if (config.transport == "sse")
    started = start_http(config, std::move(sink), timeout, true);
  if (!started) return Fail(started.error());
  SessionPtr s = *started;
  table.add(config.sessionId, s);

  Json params = {{"protocolVersion", kProtocolVersion},
                 {"capabilities", {{"roots", {{"listChanged", true}}}}},
                 {"clientInfo", {{"name", "Zembra"}, {"title", "Zembra"}, {"version", config.clientVersion}}}};
  Result<Json> result = request_and_wait(s, "initialize", params);
  if (!result) {
    auto taken = table.take(config.sessionId);
    if (taken && taken != s) table.add(config.sessionId, taken);
    disconnect_session(s);
    return Fail(result.error());
  }
  if (s->kind_ != Kind::Stdio && result->is_object())
    if (auto v = result->find("protocolVersion"); v != result->end() && v->is_string()) {
      std::scoped_lock l(s->slots_mutex_);
      s->protocol_version_ = v->get<std::string>();
    }
  if (Status st = post_and_wait(s, {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}); !st)
    return Fail(st.error());
  if (s->kind_ == Kind::Http) listen_server_stream(s);
  return *result;
}

void request(SessionTable& table, const std::string& session_id, const std::string& method,
             Json params, RequestDone done) {
  SessionPtr s = find_session(table, session_id);
  if (!s) return done(Fail(std::string("Not connected")));
  session_request(s, method, params, std::move(done));
}

Status notify(SessionTable& table, const std::string& session_id, const std::string& method,
              std::optional<Json> params) {
  SessionPtr s = find_session(table, session_id);
  if (!s) return Fail(std::string("Not connected"));
  Json message = {{"jsonrpc", "2.0"}, {"method", method}};
  if (params) message["params"] = std::move(*params);
  return post_and_wait(s, message);
}

void disconnect(SessionTable& table, const std::string& session_id) {
  if (SessionPtr s = std::dynamic_pointer_cast<Session>(table.take(session_id))) disconnect_session(s);
}

void kill_server_processes() {
  std::scoped_lock l(groups().mutex);
  for (pid_t pid : groups().live) ::kill(-pid, SIGKILL);
}

std::size_t live_server_processes() {
  std::scoped_lock l(groups().mutex);
  return groups().live.size();
}

}  // namespace zembra::mcp
