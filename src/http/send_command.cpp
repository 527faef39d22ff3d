#include "http/send_command.hpp"

namespace zembra::http {

Outcome<HttpResponse> run_send(const SendRequest& request, const SendServices& services) {
  auto cancel = std::make_shared<CancelSignal>();
  services.table.add(request.id, cancel);
  Tracer tracer{request.id, std::chrono::steady_clock::now(), services.sink};

  Outcome<HttpResponse> result =
      cancel->fired() ? fail(FailureKind::Cancelled, std::string(kCancelledText))
                      : execute_request(request, request.options.useCookies ? services.jar : nullptr,
                                        tracer, *cancel);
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
