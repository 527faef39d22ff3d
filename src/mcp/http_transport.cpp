/*
 * Carries MCP messages over HTTP, both Streamable HTTP and the older HTTP+SSE. post_http sends a
 * message and takes the reply either as one JSON body or as an event stream; listen_server_stream
 * opens a GET stream for messages the server starts itself. Incoming values from both end in
 * dispatch_incoming. The session id, protocol version and message endpoint are shared between
 * callers and the send loop, so they are read and written under slots_mutex_. Outcomes travel
 * through callbacks, except in delete_server_session, which waits.
 */
#include "mcp/session_core.hpp"

#include <future>

#include "http/reply.hpp"
#include "http/trace_text.hpp"
#include "lib/json_parse.hpp"
#include "lib/json_text.hpp"
#include "lib/secret_mask.hpp"
#include "lib/text.hpp"
#include "mcp/http_exchange.hpp"

namespace zembra::mcp {
namespace {

using Fail = std::unexpected<std::string>;

constexpr milliseconds kDeleteWait{3'000};

// True for text of tabs and the bytes 0x20 to 0x7E; control characters, DEL and non-ASCII bytes
// fail. Empty text passes.
bool visible_ascii(std::string_view s) {
  for (char c : s) {
    auto b = static_cast<unsigned char>(c);
    if (!(b == '\t' || (b >= 0x20 && b <= 0x7E))) return false;
  }
  return true;
}

// One event of a stream whose response came from `stream_url`.
void handle_event(const SessionPtr& s, const StreamEvent& event, const http::Url& stream_url) {
  if (event.name == "endpoint") return take_endpoint(s, event, stream_url);
  Json value = parse_json_or_discarded(event.data);
  if (value.is_discarded())
    return s->emit("error", "Unreadable event from server: " + truncate_with_ellipsis(event.data, 300));
  dispatch_incoming(s, value);
}

}  // namespace

// Joins curl's general text for the code with the transfer's own detail, when there is one, as its
// cause.
std::string curl_failure_text(const http::HopEnd& end) {
  http::ErrorChain chain{curl_easy_strerror(end.code), {}};
  if (!end.detail.empty()) chain.causes.push_back(end.detail);
  return http::error_chain_text(chain);
}

// Names are compared without regard to case, and the first match wins when a header is repeated.
std::optional<std::string> header_value(const http::HeaderList& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (ascii_lower(n) == ascii_lower(name)) return v;
  return std::nullopt;
}

// Keeps a stream's exchange in the session's list. Ended ones are dropped on the way in, so the
// list does not grow with the number of streams opened over the session's life.
void spawn_task(const SessionPtr& s, const std::shared_ptr<Exchange>& task) {
  std::scoped_lock l(s->tasks_mutex_);
  std::erase_if(s->tasks_, [](const std::shared_ptr<Exchange>& t) { return t->ended.load(); });
  s->tasks_.push_back(task);
}

// The body handler of an event stream: feeds the parser and handles the blocks it completes.
std::function<bool(std::string_view)> stream_reader(const SessionPtr& s, http::Url stream_url) {
  // Shared, because std::function may be copied and the copies must go on with the same half-read
  // event. A chunk can end in the middle of one.
  auto parser = std::make_shared<EventStreamParser>();
  return [s, parser, stream_url = std::move(stream_url)](std::string_view chunk) {
    if (s->closed()) return false;
    for (const StreamEvent& e : parser->feed(chunk)) handle_event(s, e, stream_url);
    // Asked again because handling an event may have closed the session; false means no more data
    // is wanted.
    return !s->closed();
  };
}

// The session's extra headers, then each fixed header whose name none of them has.
http::HeaderList with_fixed(const SessionPtr& s, const http::HeaderList& fixed) {
  // A header set by the user replaces the fixed one, even for Accept or Mcp-Session-Id.
  http::HeaderList out = s->headers_;
  for (const auto& [name, value] : fixed)
    if (!header_value(s->headers_, name)) out.emplace_back(name, value);
  return out;
}

// Fills in what the session's requests have in common. Body and time limit are left to the
// callers.
http::HopRequest hop(const SessionPtr& s, std::string method, std::string url, http::HeaderList headers) {
  http::HopRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.headers = std::move(headers);
  r.proxy = s->proxy_;
  r.verify_tls = s->verify_tls_;
  return r;
}

// Sends one message and reports through done whether the POST itself succeeded. The server's JSON
// reply does not come through done: it goes to dispatch_incoming.
void post_http(const SessionPtr& s, const Json& message, PostDone done) {
  std::string target;
  http::HeaderList fixed{{"Content-Type", "application/json"},
                         {"Accept", "application/json, text/event-stream"}};
  {
    std::scoped_lock l(s->slots_mutex_);
    if (s->kind_ == Kind::Sse) {
      // Over HTTP+SSE the address for messages comes from the server's endpoint event, so nothing
      // can be sent before it has arrived.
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
  auto exchange = std::make_shared<Exchange>(s->loop_.sends());
  if (Status st = exchange->prepare(request); !st) return done(fail(st.error()));

  // Shared by the three callbacks below, which see the head, the chunks and the end in that order.
  struct State {
    PostDone done;
    int status = 0;
    bool answered = false;
    bool streaming = false;
    bool had_id = false;
    std::string body;
    std::function<bool(std::string_view)> stream;
    // Calls done at most once, since both the head and the end of the reply can settle the
    // outcome.
    void answer(Outcome<void> st) {
      if (answered) return;
      answered = true;
      done(std::move(st));
    }
  };
  auto state = std::make_shared<State>();
  state->done = std::move(done);
  auto target_url = http::parse_url(target);
  // The exchange owns its callbacks, so a shared pointer captured in one would make it own itself.
  std::weak_ptr<Exchange> weak = exchange;
  exchange->on_head = [s, state, weak, target_url](const http::HopHead& head) {
    state->status = head.status;
    // An id with other bytes is ignored, because it would have to be sent back as a header value.
    if (auto id = header_value(head.headers, "mcp-session-id"); id && visible_ascii(*id)) {
      bool changed;
      {
        std::scoped_lock l(s->slots_mutex_);
        // The change is noted under the lock but reported after it, so emit does not run while the
        // mutex is held.
        changed = s->server_session_id_ != *id;
        s->server_session_id_ = *id;
      }
      if (changed) s->emit("info", "Server assigned session id " + *id);
    }
    {
      std::scoped_lock l(s->slots_mutex_);
      state->had_id = s->server_session_id_.has_value();
    }
    // Status 202 means the message was accepted and no reply follows in this body.
    if (head.status == 202) {
      state->answer({});
      return http::BodyMode::Discard;
    }
    // Lower-cased and matched by its start, so "Text/Event-Stream; charset=utf-8" counts as a
    // stream.
    std::string type = ascii_lower(header_value(head.headers, "content-type").value_or(""));
    if (head.status >= 200 && head.status < 300 && visible_ascii(type) &&
        type.starts_with("text/event-stream") && target_url) {
      state->streaming = true;
      state->stream = stream_reader(s, *target_url);
      if (auto ex = weak.lock()) spawn_task(s, ex);
      // A stream may stay open for long, so the POST is reported as done once it begins. Later
      // trouble is emitted as a session error instead.
      state->answer({});
    }
    // Bodies of error replies are read too, since their text becomes part of the failure message.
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
    // The body is used only when it arrived whole; an error reply that broke off is reported by
    // its status alone.
    std::string text = utf8_lossy(end.how == How::Complete ? state->body : std::string());
    if (ok) {
      // A blank body with a success status is a valid answer that carries no message.
      if (trim_ascii_space(text).empty()) return state->answer({});
      Json value = parse_json_or_discarded(text);
      if (value.is_discarded()) {
        // Over HTTP+SSE replies come on the event stream, so a plain text such as "Accepted" here
        // is passed over quietly. In both cases the POST counts as delivered.
        if (s->kind_ == Kind::Http)
          s->emit("error", "Server replied with non-JSON: " + truncate_with_ellipsis(text, 300));
        return state->answer({});
      }
      // The message is dispatched before the sender hears of success, so its effects are already
      // in place by then.
      dispatch_incoming(s, value);
      return state->answer({});
    }
    // A 404 means a lost session only when the session has an id; without one it is reported like
    // other HTTP errors below.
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

// Checks the address, headers and proxy before the session is made, so a bad setting fails with
// nothing emitted. Streamable HTTP returns without touching the network, while HTTP+SSE must open
// its event stream first, as post_http needs the endpoint announced there.
Result<SessionPtr> start_http(McpLoop& loop, const ConnectConfig& config, TrafficSink sink, milliseconds timeout, bool legacy) {
  auto url = server_url(config);
  if (!url) return Fail(url.error());
  auto headers = checked_headers(config.headers);
  if (!headers) return Fail(headers.error());
  auto proxy = proxy_url(config.proxy);
  if (!proxy) return Fail(proxy.error());
  auto s = std::make_shared<Session>(loop, config.sessionId, std::move(sink), timeout,
                                     legacy ? Kind::Sse : Kind::Http);
  s->url_ = *url;
  s->url_text_ = url->href_without_fragment();
  s->headers_ = std::move(*headers);
  s->proxy_ = std::move(*proxy);
  s->verify_tls_ = config.verifyTls;
  // The address is masked because it may carry credentials.
  s->emit("info", "Connecting to " + mask_url(url->href()) +
                      (legacy ? " (HTTP+SSE)" : " (Streamable HTTP)"));
  if (!legacy) return s;

  if (Status st = open_event_stream(s); !st) return Fail(st.error());
  return s;
}

// The stream is optional: a server that refuses it causes an info line, not an error, and the
// session goes on with POST replies.
void listen_server_stream(const SessionPtr& s) {
  http::HeaderList fixed{{"Accept", "text/event-stream"}};
  {
    std::scoped_lock l(s->slots_mutex_);
    if (s->server_session_id_) fixed.emplace_back("Mcp-Session-Id", *s->server_session_id_);
    if (s->protocol_version_) fixed.emplace_back("MCP-Protocol-Version", *s->protocol_version_);
  }
  auto exchange = std::make_shared<Exchange>(s->loop_.sends());
  if (!exchange->prepare(hop(s, "GET", s->url_text_, with_fixed(s, fixed)))) return;
  // Set by the head and read by the other callbacks, so only a stream that really opened can feed
  // the reader or report its breaking off.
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
  // Listed before it starts, so the session already knows the exchange when its callbacks begin to
  // run.
  spawn_task(s, exchange);
  exchange->start();
}

// Tells the server to drop the session and blocks until that is done or time runs out; failures
// are ignored. The end is reported from the send loop, so calling this on the loop's own thread
// would only use up the wait.
void delete_server_session(const SessionPtr& s) {
  std::optional<std::string> id;
  if (s->kind_ == Kind::Http) {
    // The lock covers only the copy of the id and is gone before the wait below.
    std::scoped_lock l(s->slots_mutex_);
    id = s->server_session_id_;
  }
  if (id) {
    http::HopRequest request = hop(s, "DELETE", s->url_text_, with_fixed(s, {{"Mcp-Session-Id", *id}}));
    request.time_left = kDeleteWait;
    auto exchange = std::make_shared<Exchange>(s->loop_.sends());
    if (exchange->prepare(request)) {
      auto promise = std::make_shared<std::promise<void>>();
      auto future = promise->get_future();
      exchange->on_end = [promise](const http::HopEnd&) { promise->set_value(); };
      exchange->start();
      // Waits 3500 ms against the request's own limit of 3000, so that the transfer can normally
      // report its timeout first and abort is the last resort.
      if (future.wait_for(kDeleteWait + milliseconds(500)) != std::future_status::ready) exchange->abort();
    }
  }
}

}  // namespace zembra::mcp
