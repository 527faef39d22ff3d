#include "http/send_command.hpp"

namespace zembra::http {

std::shared_ptr<CancelSignal> register_send(SendTable& table, const std::string& id) {
  auto cancel = std::make_shared<CancelSignal>();
  table.add(id, cancel);
  return cancel;
}

Outcome<HttpResponse> run_send(const SendRequest& request, const SendServices& services) {
  return run_send(request, services, register_send(services.table, request.id));
}

Outcome<HttpResponse> run_send(const SendRequest& request, const SendServices& services,
                               std::shared_ptr<CancelSignal> cancel) {
  Tracer tracer{request.id, std::chrono::steady_clock::now(), services.sink};

  Outcome<HttpResponse> result =
      cancel->fired()
          ? fail(FailureKind::Cancelled, std::string(kCancelledText))
          : execute_request(request, request.options.useCookies ? services.jar : nullptr, tracer,
                            *cancel);
  services.table.remove(request.id, cancel.get());

  if (!result) {
    if (result.error().kind == FailureKind::Cancelled)
      tracer.emit("cancelled", result.error().text);
    else
      tracer.emit("error", result.error().text);
  }
  if (request.options.useCookies && services.save_jar) services.save_jar();
  return result;
}

}  // namespace zembra::http
