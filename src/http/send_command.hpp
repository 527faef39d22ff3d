// One send as the `send_request` command runs it: registered so a cancel can reach it,
// traced to its end, the cookie jar saved afterwards.
#pragma once

#include <functional>
#include <memory>

#include "http/engine.hpp"
#include "http/send_table.hpp"

namespace zembra::http {

struct SendServices {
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

// Runs `request`, registered under `cancel`, on the calling thread and answers its reply or its
// failure; a send cancelled before it starts sends nothing. The last trace is the engine's
// "complete", or one "cancelled" (for a cancelled send) or "error".
Outcome<HttpResponse> run_send(const SendRequest& request, const SendServices& services,
                               std::shared_ptr<CancelSignal> cancel);
// The same, registering the send first.
Outcome<HttpResponse> run_send(const SendRequest& request, const SendServices& services);

}  // namespace zembra::http
