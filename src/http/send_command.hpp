// One send as the `send_request` command runs it: registered so a cancel can reach it,
// traced to its end, the cookie jar saved afterwards.
#pragma once

#include <functional>
#include <memory>

#include "http/engine.hpp"
#include "http/send_table.hpp"

namespace zembra::http {

struct SendServices {
  SendLoop& loop;
  SendTable& table;
  std::shared_ptr<cookies::CookieJar> jar;
  // Delivers one trace event to every window; failures are the sink's own business.
  std::function<void(const TraceEvent&)> sink;
  // Saves the cookie jar; called after every send that uses cookies, whatever its outcome.
  std::function<void()> save_jar;
};

// Registers the send `id` in `table` before it runs, so that a cancel reaches it while it still
// waits for a thread. Returns its cancel signal.
std::shared_ptr<CancelSignal> register_send(SendTable& table, const std::string& id);

// Runs a piece of work somewhere other than the send loop (the end of a send saves files).
using RunElsewhere = std::function<void(std::move_only_function<void()>)>;

// Starts `request`, registered under `cancel`, and returns at once: it is prepared on the
// calling thread (which reads its body files) and exchanged on the send loop. A send cancelled
// before it starts sends nothing. Its end (leaving the table, the last trace, saving the jar)
// then `done` with the reply or the failure run through `run_end` when the send used the jar
// or its reply is large; otherwise right where the send ended (the send loop's thread, or the
// calling thread when it failed before the network). The last trace is the engine's
// "complete", or one "cancelled" (for a cancelled send) or "error".
void start_send(SendRequest request, SendServices services, std::shared_ptr<CancelSignal> cancel,
                RunElsewhere run_end, SendDone done);

// The same on the calling thread, which waits for the outcome and runs the send's end.
Outcome<HttpResponse> run_send(const SendRequest& request, const SendServices& services,
                               std::shared_ptr<CancelSignal> cancel);
// The same, registering the send first.
Outcome<HttpResponse> run_send(const SendRequest& request, const SendServices& services);

}  // namespace zembra::http
