#include "http/send_command.hpp"

#include <future>
#include <optional>

namespace zembra::http {
namespace {

// Leaves the table, traces the end and saves the jar; the outcome passes through unchanged.
Outcome<HttpResponse> end_send(const SendRequest& request, const SendServices& services,
                               const CancelSignal& cancel, const Tracer& tracer,
                               Outcome<HttpResponse> result) {
  services.table.remove(request.id, &cancel);
  if (!result) {
    if (result.error().kind == FailureKind::Cancelled)
      tracer.emit("cancelled", result.error().text);
    else
      tracer.emit("error", result.error().text);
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
    run_end([request, services, cancel, tracer, done = std::move(done),
             result = std::move(result)]() mutable {
      done(end_send(*request, services, *cancel, tracer, std::move(result)));
    });
  };
  if (cancel->fired()) return end(fail(FailureKind::Cancelled, std::string(kCancelledText)));
  start_request(*request, request->options.useCookies ? services.jar : nullptr, tracer, cancel,
                std::move(end));
}

Outcome<HttpResponse> run_send(const SendRequest& request, const SendServices& services) {
  return run_send(request, services, register_send(services.table, request.id));
}

Outcome<HttpResponse> run_send(const SendRequest& request, const SendServices& services,
                               std::shared_ptr<CancelSignal> cancel) {
  // The end of the send comes back here, so the jar is not saved on the send loop.
  std::promise<std::move_only_function<void()>> end;
  auto ended = end.get_future();
  std::optional<Outcome<HttpResponse>> outcome;
  start_send(
      request, services, std::move(cancel),
      [&end](std::move_only_function<void()> job) { end.set_value(std::move(job)); },
      [&outcome](Outcome<HttpResponse> o) { outcome = std::move(o); });
  ended.get()();
  return std::move(*outcome);
}

}  // namespace zembra::http
