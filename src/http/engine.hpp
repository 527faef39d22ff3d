// The HTTP request engine: one send, from a decoded request to the reply, reporting each
// step as a trace event.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "http/cancel.hpp"
#include "http/records.hpp"
#include "lib/result.hpp"

namespace zembra::cookies {
class CookieJar;
}

namespace zembra::http {

class SendLoop;

// The proxy's part in the exchange a send failed on: whether its connection went to the proxy
// (through it, or trying to reach it), and the status with which the proxy itself refused
// the tunnel it was asked for (0: it refused none). Left as it is when the send failed with
// no exchange running (before the network, or between redirects).
struct ProxyAtFailure {
  std::atomic<bool> via_proxy = false;
  std::atomic<long> refused_with = 0;
};

// The trace context of one send: its id, the instant it was registered, and where events go.
struct Tracer {
  std::string id;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::function<void(const TraceEvent&)> sink;
  // What the proxy had to do with the exchange a failed send ended on; shared by the copies
  // of the tracer so the send's end can say it.
  std::shared_ptr<ProxyAtFailure> proxy_at_failure = std::make_shared<ProxyAtFailure>();

  // Sends one event with `tMs` measured from `start`.
  void emit(std::string_view kind, std::string message, Json data = nullptr) const;
};

// The text a cancelled send answers with.
inline constexpr std::string_view kCancelledText = "Request cancelled";

// What a started send calls once with its reply or its failure.
using SendDone = std::move_only_function<void(Outcome<HttpResponse>)>;

// Starts one send and returns without waiting for it. The steps before the network (the
// "prepare", "cookies" and "send" traces, checking the request, reading body files) run on
// the calling thread; the exchanges run on the send loop's thread, which holds no thread per
// send while it waits (`loop`). `done` is called once, on the loop's thread (or on the calling thread
// when the send fails before the network), with the reply or the failure: `TimedOut` when the
// send's time limit ran out, `Cancelled` (with the text `kCancelledText`) when `cancel` fired
// (the exchange then stops at once, its connection is closed and no further trace is
// emitted), `Tls` when no connection could be made because its TLS handshake or certificate
// check failed, `Unreachable` when none could be made otherwise, else `Failed`. `jar` may be
// null when cookies are off.
void start_request(SendLoop& loop, const SendRequest& request, std::shared_ptr<cookies::CookieJar> jar,
                   Tracer tracer, std::shared_ptr<CancelSignal> cancel, SendDone done);

// The same, waiting on the calling thread for the outcome.
Outcome<HttpResponse> execute_request(SendLoop& loop, const SendRequest& request,
                                     const std::shared_ptr<cookies::CookieJar>& jar,
                                     const Tracer& tracer, CancelSignal& cancel);

// True when the request's body names files to read: then the thread that starts it reads them.
bool reads_files(const SendRequest& request);

}  // namespace zembra::http
