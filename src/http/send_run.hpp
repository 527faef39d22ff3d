// One send's exchanges on the send loop, from its first hop to the reply, and what the steps
// before the network hand over to them.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "http/engine.hpp"
#include "http/outgoing.hpp"
#include "http/url.hpp"

namespace zembra::http {

// Emits the send's traces until it is cancelled; after a cancel the engine says nothing more.
class Reporter {
 public:
  Reporter(const Tracer& tracer, const CancelSignal& cancel) : tracer_(tracer), cancel_(cancel) {}
  void operator()(std::string_view kind, std::string message, Json data) const {
    if (!cancel_.fired()) tracer_.emit(kind, std::move(message), std::move(data));
  }

 private:
  const Tracer& tracer_;
  const CancelSignal& cancel_;
};

struct ProxySettings {
  std::string proxy;
  std::string no_proxy;
};

// A send checked and traced up to the network, ready for its exchanges.
struct PreparedSend {
  ProxySettings proxy;
  OutgoingRequest req;
  HeaderList request_headers;
};

// The path of `url` as cookies match it: its opaque path, or its segments ("/" when none).
std::string url_path(const Url& url);

// Runs the exchanges of `prepared` on `loop` and calls `done` once with the reply or
// the failure, as `start_request` says. `jar` is null when cookies are off; `jar_owner` keeps
// it alive.
void start_send_run(SendLoop& loop, PreparedSend prepared, const SendOptions& options, cookies::CookieJar* jar,
                    std::shared_ptr<cookies::CookieJar> jar_owner, Tracer tracer,
                    std::shared_ptr<CancelSignal> cancel, SendDone done);

}  // namespace zembra::http
