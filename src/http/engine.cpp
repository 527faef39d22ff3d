/*
 * Takes one send from its decoded request to the point where the send loop takes over.
 * start_request() runs prepare_send() on the calling thread, which checks the proxy, builds the
 * request and reports the early traces; a failure there goes straight to `done`, and otherwise
 * everything the exchange needs is moved into start_send_run(). execute_request() is the blocking
 * form, built on start_request() with a promise.
 */
#include "http/engine.hpp"

#include <algorithm>
#include <future>

#include "cookies/cookie_jar.hpp"
#include "http/outgoing.hpp"
#include "http/reply.hpp"
#include "http/send_run.hpp"
#include "http/trace_text.hpp"
#include "http/url.hpp"
#include "lib/text.hpp"

namespace zembra::http {

void Tracer::emit(std::string_view kind, std::string message, Json data) const {
  if (!sink) return;
  TraceEvent event;
  event.id = id;
  event.tMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  event.kind = std::string(kind);
  event.message = std::move(message);
  event.data = std::move(data);
  sink(event);
}

namespace {

using Fail = std::unexpected<std::string>;

Result<ProxySettings> proxy_settings(const SendOptions& o) {
  ProxySettings out;
  // A missing or blank proxy text gives default settings, and the no-proxy list is then ignored as
  // well.
  std::string_view proxy = o.proxy ? trim_unicode_space(*o.proxy) : std::string_view();
  if (proxy.empty()) return out;
  out.proxy = proxy.find("://") == std::string_view::npos ? "http://" + std::string(proxy)
                                                          : std::string(proxy);
  auto url = parse_url(out.proxy);
  if (!url) return Fail("Invalid proxy URL: builder error: " + url.error());
  static constexpr std::string_view kSchemes[] = {"http",    "https",  "socks4",
                                                  "socks4a", "socks5", "socks5h"};
  if (std::find(std::begin(kSchemes), std::end(kSchemes), url->scheme) == std::end(kSchemes))
    return Fail("Invalid proxy URL: builder error: unsupported proxy scheme \"" + url->scheme +
                "\"");
  if (!url->host || url->host->empty())
    return Fail(std::string("Invalid proxy URL: builder error: empty host"));
  // Trimming only decides whether the list is blank; it is passed on as it was written.
  if (o.noProxy && !trim_unicode_space(*o.noProxy).empty()) out.no_proxy = *o.noProxy;
  return out;
}

}  // namespace

bool reads_files(const SendRequest& request) {
  const RequestBody& body = request.body;
  if (body.kind == RequestBody::Kind::File) return true;
  if (body.kind != RequestBody::Kind::Multipart) return false;
  return std::any_of(body.parts.begin(), body.parts.end(),
                     [](const MultipartPart& p) { return p.isFile; });
}

namespace {

// The steps before the network: the "prepare" trace, the client's settings, the request
// itself (files read), the "cookies" and "send" traces.
Outcome<PreparedSend> prepare_send(const SendRequest& request, cookies::CookieJar* jar,
                                   const Reporter& report) {
  const SendOptions& options = request.options;
  // Reported before the first step that can fail, so even a send stopped by a bad proxy or a
  // failed build has reported this step.
  report("prepare", prepare_message(options), prepare_data(options));

  // Checked before build_outgoing(), so a bad proxy ends the send before its body files are read.
  auto proxy = proxy_settings(options);
  if (!proxy) return fail(proxy.error());
  auto outgoing = build_outgoing(request);
  if (!outgoing) return fail(outgoing.error());
  PreparedSend prepared{std::move(*proxy), std::move(*outgoing), {}};
  // `outgoing` has been moved from, so the request is reached through `prepared` from here on.
  OutgoingRequest& req = prepared.req;
  prepared.request_headers = header_list(req.headers);

  // The cookies are only looked up and reported here; neither `req` nor `request_headers` gains a
  // Cookie header from this block, so the "send" trace below lists the headers without them.
  if (jar && req.url.host) {
    auto pairs = jar->cookies_for(*req.url.host, req.url.scheme == "https", url_path(req.url));
    if (!pairs.empty()) {
      std::string names;
      HeaderList list;
      for (auto& [name, value] : pairs) {
        names += (names.empty() ? "" : ", ") + name;
        list.emplace_back(name, value);
      }
      Json data = Json::object();
      data["cookies"] = pairs_json(list);
      report("cookies",
             "Attaching " + std::to_string(list.size()) + " cookie(s) from the jar: " + names,
             std::move(data));
    }
  }

  // bodyBytes stays null for a multipart body, whose size is not worked out here, and for no body
  // at all. A body that is present but empty counts as 0 bytes.
  std::string suffix;
  Json body_bytes = nullptr;
  if (req.multipart) {
    suffix = ", streamed body";
  } else if (req.body) {
    suffix = ", " + std::to_string(req.body->size()) + " byte body";
    body_bytes = req.body->size();
  }
  Json data = Json::object();
  data["method"] = req.method;
  data["url"] = req.url.href();
  data["headers"] = pairs_json(prepared.request_headers);
  data["bodyBytes"] = body_bytes;
  report("send",
         req.method + " " + req.url.href() + " (" +
             std::to_string(prepared.request_headers.size()) + " headers" + suffix + ")",
         std::move(data));
  return prepared;
}

}  // namespace

void start_request(SendLoop& loop, const SendRequest& request, std::shared_ptr<cookies::CookieJar> jar_owner,
                   Tracer tracer, std::shared_ptr<CancelSignal> cancel, SendDone done) {
  const SendOptions& options = request.options;
  // The raw pointer says whether cookies are used, while `jar_owner` is handed on beside it to
  // keep the jar alive. It is taken before the move below, which would leave `jar_owner` empty.
  cookies::CookieJar* jar = options.useCookies ? jar_owner.get() : nullptr;
  // Must come before the call that moves `tracer` and `cancel` away, since the reporter is built
  // from both.
  auto prepared = prepare_send(request, jar, Reporter(tracer, *cancel));
  if (!prepared) return done(std::unexpected(std::move(prepared).error()));
  start_send_run(loop, std::move(*prepared), options, jar, std::move(jar_owner), std::move(tracer),
                 std::move(cancel), std::move(done));
}

// Must not be called on the send loop's thread: `done` runs there, so the wait would block the
// very thread that has to end it.
Outcome<HttpResponse> execute_request(SendLoop& loop, const SendRequest& request,
                                     const std::shared_ptr<cookies::CookieJar>& jar,
                                     const Tracer& tracer, CancelSignal& cancel) {
  std::promise<Outcome<HttpResponse>> outcome;
  auto future = outcome.get_future();
  // The caller's signal outlives the send: this waits for its end.
  std::shared_ptr<CancelSignal> borrowed(&cancel, [](CancelSignal*) {});
  // Capturing `outcome` by reference works because this frame stays until the future is ready.
  // When the send fails before the network, the value is set before start_request() returns and
  // get() does not wait.
  start_request(loop, request, jar, tracer, std::move(borrowed),
                [&outcome](Outcome<HttpResponse> o) { outcome.set_value(std::move(o)); });
  return future.get();
}

}  // namespace zembra::http
