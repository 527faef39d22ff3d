#include "http/send_command.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>

namespace zembra::http {
namespace {

constexpr std::size_t kEndInPlaceBytes = 256 * 1024;

std::size_t reply_bytes(const Outcome<HttpResponse>& result) {
  if (!result) return 0;
  return result->bodyText ? result->bodyText->size()
         : result->bodyBase64 ? result->bodyBase64->size()
                              : 0;
}

// Leaves the table, traces the end and saves the jar; the outcome passes through unchanged.
Outcome<HttpResponse> end_send(const SendRequest& request, const SendServices& services,
                               const CancelSignal& cancel, const Tracer& tracer,
                               Outcome<HttpResponse> result) {
  services.table.remove(request.id, &cancel);
  if (!result) {
    if (result.error().kind == FailureKind::Cancelled) {
      tracer.emit("cancelled", result.error().text);
    } else {
      // Whether the exchange that failed went to the proxy, and whether the proxy itself
      // refused it: the page speaks of the proxy's password only when the proxy asked for it.
      long refused = tracer.proxy_at_failure->refused_with.load();
      tracer.emit("error", result.error().text,
                  Json{{"viaProxy", tracer.proxy_at_failure->via_proxy.load()},
                       {"proxyStatus", refused != 0 ? Json(refused) : Json(nullptr)}});
    }
  }
  if (request.options.useCookies && services.save_jar) services.save_jar();
  return result;
}

}  // namespace

std::shared_ptr<CancelSignal> register_send(SendTable& table, const std::string& id) {
  auto cancel = std::make_shared<CancelSignal>();
  table.add(id, cancel);
  return cancel;
}

void start_send(SendRequest request_value, SendServices services,
                std::shared_ptr<CancelSignal> cancel, RunElsewhere run_end, SendDone done) {
  auto request = std::make_shared<const SendRequest>(std::move(request_value));
  Tracer tracer{request->id, std::chrono::steady_clock::now(), services.sink};
  auto end = [request, services, cancel, tracer, run_end = std::move(run_end),
              done = std::move(done)](Outcome<HttpResponse> result) mutable {
    auto job = [request, services, cancel, tracer, done = std::move(done),
                result = std::move(result)]() mutable {
      done(end_send(*request, services, *cancel, tracer, std::move(result)));
    };
    // A small reply without a jar to save ends where it is: one hand-over between threads
    // less per send. Saving files and writing a large answer's text go elsewhere.
    if (!request->options.useCookies && reply_bytes(result) <= kEndInPlaceBytes) return job();
    run_end(std::move(job));
  };
  if (cancel->fired()) return end(fail(FailureKind::Cancelled, std::string(kCancelledText)));
  start_request(services.loop, *request, request->options.useCookies ? services.jar : nullptr, tracer, cancel,
                std::move(end));
}

Outcome<HttpResponse> run_send(const SendRequest& request, const SendServices& services) {
  return run_send(request, services, register_send(services.table, request.id));
}

Outcome<HttpResponse> run_send(const SendRequest& request, const SendServices& services,
                               std::shared_ptr<CancelSignal> cancel) {
  // A send's end that is handed over comes back here, so the jar is not saved on the send
  // loop; one that ends in place delivers its outcome directly.
  struct Waiting {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::move_only_function<void()>> end;  // guarded by mutex
    std::optional<Outcome<HttpResponse>> outcome;         // guarded by mutex
  };
  auto waiting = std::make_shared<Waiting>();
  start_send(
      request, services, std::move(cancel),
      [waiting](std::move_only_function<void()> job) {
        std::scoped_lock l(waiting->mutex);
        waiting->end = std::move(job);
        waiting->changed.notify_all();
      },
      [waiting](Outcome<HttpResponse> o) {
        std::scoped_lock l(waiting->mutex);
        waiting->outcome = std::move(o);
        waiting->changed.notify_all();
      });
  std::unique_lock l(waiting->mutex);
  waiting->changed.wait(l, [&] { return waiting->end || waiting->outcome; });
  if (!waiting->outcome) {
    auto job = std::move(*waiting->end);
    l.unlock();
    job();
    l.lock();
  }
  return std::move(*waiting->outcome);
}

}  // namespace zembra::http
