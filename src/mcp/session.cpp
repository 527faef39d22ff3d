/*
 * Runs the JSON-RPC side of a session, whichever transport carries it. connect_session starts the
 * transport, enters the session in the table and performs the handshake; after that, requests and
 * notifications find it there by id. Outgoing messages pass through post_message, and received
 * ones through dispatch_incoming. A request's callback waits in pending_ under the request's id. A
 * reply, a time-out, a failed send and the closing of the session each have to take it out under
 * pending_mutex_ before calling it, so only one of them does.
 */
#include "mcp/session.hpp"

#include <boost/asio/steady_timer.hpp>
#include <climits>
#include <future>

#include "lib/json_text.hpp"
#include "lib/text.hpp"
#include "mcp/http_exchange.hpp"
#include "mcp/process_group.hpp"
#include "mcp/session_core.hpp"

namespace zembra::mcp {
namespace {

namespace asio = boost::asio;
using Fail = std::unexpected<std::string>;

constexpr std::string_view kProtocolVersion = "2025-06-18";
constexpr milliseconds kDefaultTimeout{60'000};

// Nothing waits for the answer to a server's request, so the outcome of sending it is dropped.
void post_in_background(const SessionPtr& s, const Json& message) {
  post_message(s, message, [](Outcome<void>) {});
}

}  // namespace

// A batch is handled item by item, each with its own traffic record; an empty array leaves none.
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
  // Without an id it is a notification, which is recorded but never answered.
  if (id == value.end()) return;
  // This must be decided before the pending lookup: the server numbers its own requests, so its
  // "ping" with id 3 must not complete our request 3.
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
    // Pending keys are signed: 9223372036854775808 is one above INT64_MAX and would turn negative
    // in the cast below, so such an id is ignored.
    if (id->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return;
    key = static_cast<std::int64_t>(id->get<std::uint64_t>());
  } else if (id->is_number_integer()) {
    key = id->get<std::int64_t>();
  } else {
    // Our requests carry integer ids, so a string, null or fractional id can match none of them.
    return;
  }
  // Filled under the lock but called after it is released, because the callback may start another
  // request, which locks pending_mutex_ again. A duplicate reply, or one arriving after the
  // time-out, finds no entry and is dropped.
  RequestDone done;
  {
    std::scoped_lock l(s->pending_mutex_);
    auto node = s->pending_.extract(key);
    if (!node) return;
    done = std::move(node.mapped());
  }
  if (auto error = value.find("error"); error != value.end()) return done(Fail(rpc_error_text(*error)));
  auto result = value.find("result");
  // A reply with neither error nor result still completes the request, with null.
  done(result == value.end() ? Json(nullptr) : *result);
}

void post_message(const SessionPtr& s, const Json& message, PostDone done) {
  // Recorded before the transport is tried, so a message that could not be sent shows in the
  // traffic too.
  s->emit("out", OrderedJson(message));
  if (s->kind_ != Kind::Stdio) return post_http(s, message, std::move(done));
  post_stdio(s, message, std::move(done));
}

namespace {

// Waits for a posted message.
Status post_and_wait(const SessionPtr& s, const Json& message) {
  auto promise = std::make_shared<std::promise<Status>>();
  auto future = promise->get_future();
  post_message(s, message, [promise](Outcome<void> sent) {
    promise->set_value(sent ? Status() : Status(Fail(std::move(sent.error().text))));
  });
  return future.get();
}

// Registers the callback, posts the message and, once it is sent, starts the reply timer. The
// posting callback and the timer hold the session weakly, so a waiting request does not keep it
// alive.
void session_request(const SessionPtr& s, const std::string& method, const Json& params, RequestDone done) {
  if (s->closed()) return done(Fail(std::string("Not connected")));
  std::int64_t id = s->next_id_.fetch_add(1);
  {
    // The entry must exist before the message is posted: the reply can arrive before the posting
    // callback runs.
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
    // An empty callback means that the request was already completed, so no cancellation is sent.
    if (!done) return;
    std::string text = "No reply to " + method + " within " + std::to_string(s->timeout_.count()) + " ms";
    Json cancel = {{"jsonrpc", "2.0"},
                   {"method", "notifications/cancelled"},
                   {"params", {{"requestId", id}, {"reason", "Timed out in Zembra"}}}};
    auto shared_done = std::make_shared<RequestDone>(std::move(done));
    // The caller hears of the time-out only when posting the cancellation has ended, whether or
    // not that succeeded.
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
    // The timer is not cancelled when a reply comes; it runs out and then finds no pending entry.
    // Its own handler holds it, which keeps it alive until then.
    auto timer = std::make_shared<asio::steady_timer>(s->loop_.io(), s->timeout_);
    timer->async_wait([timer, time_out](const boost::system::error_code&) { time_out(); });
  });
}

// Blocks until the request completes. The reply timer fires on the loop's thread, so waiting on
// that thread would also hold up the time-out that should end the wait.
Result<Json> request_and_wait(const SessionPtr& s, const std::string& method, const Json& params) {
  auto promise = std::make_shared<std::promise<Result<Json>>>();
  auto future = promise->get_future();
  session_request(s, method, params, [promise](Result<Json> r) { promise->set_value(std::move(r)); });
  return future.get();
}

void disconnect_session(const SessionPtr& s) {
  if (s->closed()) return;
  // The server is told while the session is still open; closing comes after.
  delete_server_session(s);
  s->close();
  s->emit("closed", "Disconnected");
}

// Null for an unknown id, and also for a table entry that is not a Session.
SessionPtr find_session(SessionTable& table, const std::string& id) {
  return std::dynamic_pointer_cast<Session>(table.find(id));
}

}  // namespace

Session::~Session() = default;

void Session::close() {
  // Only the call that sets the flag goes on, so the steps below run once however many threads
  // close the session.
  if (!mark_closed()) return;
  std::vector<std::shared_ptr<Exchange>> tasks;
  {
    // The lists are swapped out under their locks and worked through afterwards, so aborts and
    // callbacks run with no lock held.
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
    // end_group signals the negated pid, and a pid of 0 would address this program's own process
    // group, hence the check for a positive one.
    if (running && pid_ > 0) loop_.end_group(pid_);
  }
}

OrderedJson traffic_record(const std::string& session_id, std::string_view dir, OrderedJson message) {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  // The time is in milliseconds since 1970, with fractions; a clock set before 1970 gives 0.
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

// For example, code -32601 with message "Method not found" gives "Method not found (-32601)", and
// the same code without a message gives "Unknown error (-32601)". Null data counts as absent.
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

Result<Json> connect_session(McpLoop& loop, const ConnectConfig& config, SessionTable& table,
                             TrafficSink sink) {
  // The old session is ended before the new one starts, so it is gone even if the new connection
  // fails.
  if (auto old = std::dynamic_pointer_cast<Session>(table.take(config.sessionId))) disconnect_session(old);
  milliseconds timeout = config.timeoutMs == 0 ? kDefaultTimeout : milliseconds(config.timeoutMs);
  Result<SessionPtr> started = Fail("Unknown transport: " + config.transport);
  if (config.transport == "stdio")
    started = start_stdio(loop, config, std::move(sink), timeout);
  else if (config.transport == "http")
    started = start_http(loop, config, std::move(sink), timeout, false);
  else if (config.transport == "sse")
    started = start_http(loop, config, std::move(sink), timeout, true);
  if (!started) return Fail(started.error());
  SessionPtr s = *started;
  // Entered before the handshake, so a disconnect under this id can already reach the session and
  // end the wait for "initialize".
  table.add(config.sessionId, s);

  Json params = {{"protocolVersion", kProtocolVersion},
                 {"capabilities", {{"roots", {{"listChanged", true}}}}},
                 {"clientInfo", {{"name", "Zembra"}, {"title", "Zembra"}, {"version", config.clientVersion}}}};
  Result<Json> result = request_and_wait(s, "initialize", params);
  if (!result) {
    auto taken = table.take(config.sessionId);
    // Another connect may have put its own session under this id during the handshake; that one
    // goes back into the table and only ours is ended.
    if (taken && taken != s) table.add(config.sessionId, taken);
    disconnect_session(s);
    return Fail(result.error());
  }
  // The server may settle on another version than the one offered, so its answer is what the
  // session keeps, in place before the next message is posted.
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
  // Taking the session out first means that of two simultaneous disconnects only one gets it.
  if (SessionPtr s = std::dynamic_pointer_cast<Session>(table.take(session_id))) disconnect_session(s);
}

}  // namespace zembra::mcp
