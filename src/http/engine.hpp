// The HTTP request engine: one send, from a decoded request to the reply, reporting each
// step as a trace event.
#pragma once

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

// The trace context of one send: its id, the instant it was registered, and where events go.
struct Tracer {
  std::string id;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::function<void(const TraceEvent&)> sink;

  // Sends one event with `tMs` measured from `start`.
  void emit(std::string_view kind, std::string message, Json data = nullptr) const;
};

// The text a cancelled send answers with.
inline constexpr std::string_view kCancelledText = "Request cancelled";

// Performs one send on the calling thread. Returns the reply, or the failure: `TimedOut` when
// the send's time limit ran out, `Cancelled` (with the text `kCancelledText`) when `cancel`
// fired (the transfer then stops at once, its connection is closed and no further trace is
// emitted), `Unreachable` when no connection could be made, else `Failed`. `jar` may be null when cookies are off.
Outcome<HttpResponse> execute_request(const SendRequest& request,
                                     const std::shared_ptr<cookies::CookieJar>& jar,
                                     const Tracer& tracer, CancelSignal& cancel);

}  // namespace zembra::http
