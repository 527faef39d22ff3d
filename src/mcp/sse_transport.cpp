/*
 * Sets up the older HTTP+SSE transport, where one long GET carries the server's messages and a
 * separate URL takes ours. open_event_stream starts the GET and blocks twice, first for the
 * response head and then for the message endpoint. take_endpoint checks the announced URL, stores
 * it under slots_mutex_ and wakes that second wait.
 */
#include "mcp/session_core.hpp"

#include <future>

#include "http/reply.hpp"
#include "lib/secret_mask.hpp"
#include "mcp/http_exchange.hpp"

namespace zembra::mcp {
namespace {

using Fail = std::unexpected<std::string>;

// Counted from the moment the stream has answered, not from the start of the request.
constexpr milliseconds kEndpointWait{15'000};

std::string origin_of(const http::Url& url) {
  auto port = url.effective_port();
  return url.scheme + "://" + url.host.value_or("") + ":" + (port ? std::to_string(*port) : "");
}

}  // namespace

void take_endpoint(const SessionPtr& s, const StreamEvent& event, const http::Url& stream_url) {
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
}

Status open_event_stream(const SessionPtr& s) {
  // The event stream, which announces where messages are posted and carries the replies.
  auto exchange = std::make_shared<Exchange>(s->loop_.sends());
  if (Status st = exchange->prepare(hop(s, "GET", s->url_text_, with_fixed(s, {{"Accept", "text/event-stream"}}))); !st)
    return Fail(st.error());
  auto head = std::make_shared<std::promise<Result<int>>>();
  auto answered = head->get_future();
  // Both the head and the end of the exchange can settle the promise, and setting it twice would
  // throw; whichever flips this flag first sets it.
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
    // Closing the session aborts its exchanges, so a failure after that is expected and not
    // reported.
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
  // The endpoint may have been announced before this thread gets here; the predicate is checked
  // first, so that notification is not missed.
  if (!s->endpoint_notify_.wait_for(l, kEndpointWait, [&] { return s->message_endpoint_.has_value(); })) {
    // Released first so that closing, and whatever the aborts set off, does not run under
    // slots_mutex_.
    l.unlock();
    s->close();
    return Fail(std::string("The server did not announce a message endpoint (is this an HTTP+SSE server?)"));
  }
  return {};
}

}  // namespace zembra::mcp
