#include "http/engine.hpp"

#include <algorithm>

#include "cookies/cookie_jar.hpp"
#include "http/body_buffer.hpp"
#include "http/outgoing.hpp"
#include "http/reply.hpp"
#include "http/trace_text.hpp"
#include "http/transfer.hpp"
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
using Clock = std::chrono::steady_clock;

constexpr auto kProgressEvery = std::chrono::milliseconds(150);
// A redirect's own body is read and thrown away so the connection can carry the next hop;
// past this size it is cheaper to drop the connection.
constexpr std::size_t kMaxDiscardedBytes = 1 << 20;
// A declared length is a promise from the server, not a size to trust blindly.
constexpr std::size_t kMaxReserveBytes = 256u << 20;
// The longest time limit honoured: far beyond any real wait, and well within the clock's range,
// which a limit of some 9.2e12 ms would overflow (the send would time out at once).
constexpr std::uint64_t kMaxTimeoutMs = 365ull * 24 * 60 * 60 * 1000;

double ms_since(Clock::time_point from, Clock::time_point to = Clock::now()) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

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

struct SendFailure {
  enum class Kind { Timeout, Connect, Other };
  Kind kind = Kind::Other;
  ErrorChain chain;
};

std::string describe_send_error(const SendFailure& failure, const SendOptions& options) {
  switch (failure.kind) {
    case SendFailure::Kind::Timeout:
      return "Request timed out after " + std::to_string(options.timeoutMs) + " ms";
    case SendFailure::Kind::Connect:
      return "Could not connect: " + error_chain_text(failure.chain);
    case SendFailure::Kind::Other:
      break;
  }
  return error_chain_text(failure.chain);
}

bool is_connect_failure(const HopEnd& end) {
  switch (end.code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_PROXY:
      return true;
    default:
      // A proxy that refused the tunnel.
      return !end.head_seen && end.connect_code != 0 && (end.connect_code / 100) != 2;
  }
}

SendFailure hop_failure(const HopEnd& end, const std::string& url) {
  SendFailure failure;
  if (end.code == CURLE_OPERATION_TIMEDOUT) {
    failure.kind = SendFailure::Kind::Timeout;
    return failure;
  }
  if (is_connect_failure(end)) failure.kind = SendFailure::Kind::Connect;
  std::string lead = "error sending request";
  if (end.head_seen)
    lead = end.code == CURLE_BAD_CONTENT_ENCODING ? "error decoding response body"
                                                  : "request or response body error";
  failure.chain.text = lead + " for url (" + url + ")";
  // libcurl's code text says what kind of failure it was; its error buffer says what exactly.
  std::string kind = curl_easy_strerror(end.code);
  if (end.detail.find(kind) == std::string::npos) failure.chain.causes.push_back(kind);
  failure.chain.causes.push_back(end.detail);
  return failure;
}

struct ProxySettings {
  std::string proxy;
  std::string no_proxy;
};

Result<ProxySettings> proxy_settings(const SendOptions& o) {
  ProxySettings out;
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
  if (o.noProxy && !trim_unicode_space(*o.noProxy).empty()) out.no_proxy = *o.noProxy;
  return out;
}

std::string url_path(const Url& url) {
  if (url.opaque_path) return *url.opaque_path;
  std::string out;
  for (const std::string& segment : url.path) out += "/" + segment;
  return out.empty() ? "/" : out;
}

bool same_origin(const Url& a, const Url& b) {
  return a.scheme == b.scheme && a.host == b.host && a.effective_port() == b.effective_port();
}

void remove_headers(HeaderList& headers, std::initializer_list<std::string_view> names) {
  std::erase_if(headers, [&](const auto& pair) {
    return std::any_of(names.begin(), names.end(),
                       [&](std::string_view n) { return iequals(pair.first, n); });
  });
}

// The request's headers plus the jar's cookies for this URL, in one Cookie header.
HeaderList with_jar_cookies(const HeaderList& headers, cookies::CookieJar* jar, const Url& url) {
  HeaderList out = headers;
  if (!jar || !url.host) return out;
  std::string cookies = jar->cookie_header_for(*url.host, url.scheme == "https", url_path(url));
  if (cookies.empty()) return out;
  for (auto& [name, value] : out) {
    if (iequals(name, "cookie")) {
      value = value.empty() ? cookies : value + "; " + cookies;
      return out;
    }
  }
  out.emplace_back("Cookie", cookies);
  return out;
}

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A Location as the URL parser takes it. Bytes that are not UTF-8 are sent on as the server
// wrote them, percent-encoded (as curl does), not replaced; valid UTF-8 the parser encodes
// itself, so it is left alone.
std::string location_text(std::string_view raw) {
  if (!first_invalid_utf8(raw)) return std::string(raw);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(raw.size() * 3);
  for (unsigned char c : raw) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace

Outcome<HttpResponse> execute_request(const SendRequest& request,
                                     const std::shared_ptr<cookies::CookieJar>& jar_ptr,
                                     const Tracer& tracer, CancelSignal& cancel) {
  const std::string cancelled(kCancelledText);
  const SendOptions& options = request.options;
  Reporter report(tracer, cancel);
  cookies::CookieJar* jar = options.useCookies ? jar_ptr.get() : nullptr;

  report("prepare", prepare_message(options), prepare_data(options));

  auto proxy = proxy_settings(options);
  if (!proxy) return fail(proxy.error());
  auto session = CurlSession::open(cancel);
  if (!session) return fail(session.error());

  auto outgoing = build_outgoing(request);
  if (!outgoing) return fail(outgoing.error());
  OutgoingRequest& req = *outgoing;
  HttpResponse response;
  response.requestHeaders = header_list(req.headers);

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

  {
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
    data["headers"] = pairs_json(response.requestHeaders);
    data["bodyBytes"] = body_bytes;
    report("send",
           req.method + " " + req.url.href() + " (" +
               std::to_string(response.requestHeaders.size()) + " headers" + suffix + ")",
           std::move(data));
  }

  const Clock::time_point sent = Clock::now();
  std::optional<Clock::time_point> deadline;
  if (options.timeoutMs)
    deadline = sent + std::chrono::milliseconds(std::min(options.timeoutMs, kMaxTimeoutMs));
  const std::string timed_out =
      "Request timed out after " + std::to_string(options.timeoutMs) + " ms";

  Url current = req.url;
  std::string method = req.method;
  std::optional<std::string> body = std::move(req.body);
  HeaderList headers = std::move(req.headers);
  std::uint64_t requested = 0;

  BodyBuffer kept;
  bool truncated = false;
  HopHead final_head;
  Clock::time_point progress_mark;

  while (true) {
    if (cancel.fired()) return fail(FailureKind::Cancelled, cancelled);
    ++requested;
    HopRequest hop;
    hop.method = method;
    hop.url = current.href_without_fragment();
    hop.headers = with_jar_cookies(headers, jar, current);
    hop.body = body ? &*body : nullptr;
    hop.proxy = proxy->proxy;
    hop.no_proxy = proxy->no_proxy;
    hop.verify_tls = options.verifyTls;
    hop.http_version = options.httpVersion;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) return fail(FailureKind::TimedOut, timed_out);
      hop.time_left = left;
    }
    auto transfer = Transfer::create(hop);
    if (!transfer) return fail(transfer.error());

    std::optional<Url> next;  // where this hop redirects to
    int hop_status = 0;
    std::size_t discarded = 0;
    const std::uint64_t limit = options.maxBodyBytes;

    auto on_head = [&](const HopHead& head) {
      hop_status = head.status;
      if (jar && current.host) {
        for (const auto& [name, value] : head.headers)
          if (iequals(name, "set-cookie"))
            jar->store_from_response(*current.host, current.scheme == "https", url_path(current),
                                     value);
      }
      if (options.followRedirects && is_redirect(head.status)) {
        if (auto location = find_header(head.headers, "location")) {
          // A Location that is not a URL, or one on another origin when the send must stay
          // on its own, leaves the redirect as the final answer.
          auto target = parse_url(location_text(*location), &current);
          if (target && (!options.sameOriginRedirectsOnly || same_origin(current, *target))) {
            if (!target->fragment) target->fragment = current.fragment;
            next = std::move(*target);
            return BodyMode::Discard;
          }
        }
      }
      final_head = head;
      response.ttfbMs = ms_since(sent);
      HeaderList list = header_list(head.headers);
      Json data = Json::object();
      data["status"] = head.status;
      data["httpVersion"] = head.httpVersion;
      data["url"] = current.href();
      data["remoteAddr"] = head.remoteAddr ? Json(*head.remoteAddr) : Json(nullptr);
      data["headers"] = pairs_json(list);
      data["contentLength"] = head.contentLength ? Json(*head.contentLength) : Json(nullptr);
      report("response",
             head.httpVersion + " " + std::to_string(head.status) + " " +
                 std::string(reason_phrase(head.status)) + " from " +
                 head.remoteAddr.value_or("unknown address") + " after " +
                 whole_ms(response.ttfbMs) + " ms (" + std::to_string(list.size()) + " headers)",
             std::move(data));
      if (is_binary_type(content_type_of(head.headers))) kept.encode_as_base64();
      if (head.contentLength) {
        std::uint64_t want = *head.contentLength;
        if (limit) want = std::min(want, limit);
        kept.reserve(std::min<std::uint64_t>(want, kMaxReserveBytes));
      }
      progress_mark = Clock::now();
      return BodyMode::Read;
    };

    auto on_data = [&](std::string_view chunk) {
      if (next) {
        discarded += chunk.size();
        return discarded <= kMaxDiscardedBytes;
      }
      if (limit && kept.size() + chunk.size() > limit) {
        kept.append(chunk.substr(0, static_cast<std::size_t>(limit - kept.size())));
        truncated = true;
        return false;
      }
      kept.append(chunk);
      Clock::time_point now = Clock::now();
      if (now - progress_mark >= kProgressEvery) {
        progress_mark = now;
        const auto& expected = final_head.contentLength;
        Json data = Json::object();
        data["bytes"] = kept.size();
        data["expected"] = expected ? Json(*expected) : Json(nullptr);
        report("progress",
               "Received " + std::to_string(kept.size()) +
                   (expected ? " of " + std::to_string(*expected) : std::string()) + " bytes",
               std::move(data));
      }
      return true;
    };

    HopEnd end = (*transfer)->run(**session, on_head, on_data);
    transfer->reset();
    if (end.how == HopEnd::How::Cancelled) return fail(FailureKind::Cancelled, cancelled);
    if (end.how == HopEnd::How::Failed) {
      // A redirect whose own body broke off can still be followed, unless time ran out.
      bool redirect_body = next && end.head_seen && end.code != CURLE_OPERATION_TIMEDOUT;
      if (!redirect_body) {
        SendFailure failure = hop_failure(end, current.href());
        FailureKind kind = failure.kind == SendFailure::Kind::Timeout   ? FailureKind::TimedOut
                           : failure.kind == SendFailure::Kind::Connect ? FailureKind::Unreachable
                                                                        : FailureKind::Failed;
        return fail(kind, describe_send_error(failure, options));
      }
    }
    if (!next) break;

    RedirectHop record{hop_status, current.href(), next->href()};
    Json data = Json::object();
    data["status"] = record.status;
    data["from"] = record.from;
    data["to"] = record.to;
    report("redirect", std::to_string(record.status) + " redirect → " + record.to, std::move(data));
    response.redirects.push_back(record);
    if (options.maxRedirects < requested)
      return fail("error following redirect for url (" + record.from +
                  "): Too many redirects (limit " + std::to_string(options.maxRedirects) + ")");
    if (next->scheme != "http" && next->scheme != "https")
      return fail("error following redirect for url (" + record.to + "): URL scheme \"" +
                  next->scheme + "\" is not allowed (only http and https)");

    // RFC 9110 15.4: 301 and 302 turn a POST into a GET, 303 turns everything but GET and
    // HEAD into a GET; the body and the headers that describe it go with it.
    if (((hop_status == 301 || hop_status == 302) && method == "POST") ||
        (hop_status == 303 && method != "GET" && method != "HEAD")) {
      method = "GET";
      body.reset();
      remove_headers(headers, {"content-type", "content-length", "content-encoding",
                               "content-language", "content-location", "transfer-encoding"});
    }
    if (!same_origin(current, *next))
      remove_headers(headers, {"authorization", "cookie", "cookie2", "proxy-authorization",
                               "www-authenticate"});
    current = std::move(*next);
  }

  response.timeMs = ms_since(sent);
  {
    Json data = Json::object();
    data["bytes"] = kept.size();
    data["truncated"] = truncated;
    data["timeMs"] = response.timeMs;
    data["ttfbMs"] = response.ttfbMs;
    report("complete",
           "Received " + std::to_string(kept.size()) + " bytes" +
               (truncated ? " (truncated at the size limit)" : "") + " in " +
               whole_ms(response.timeMs) + " ms",
           std::move(data));
  }
  if (cancel.fired()) return fail(FailureKind::Cancelled, cancelled);

  response.status = final_head.status;
  response.statusText = std::string(reason_phrase(final_head.status));
  response.httpVersion = final_head.httpVersion;
  response.url = current.href();
  response.headers = header_list(final_head.headers);
  response.contentType = content_type_of(final_head.headers);
  response.size = kept.size();
  CapturedBody captured;
  if (kept.is_base64()) {
    captured.bodyBase64 = kept.take();
  } else {
    bool utf8 = kept.is_utf8();
    captured = capture_body(kept.take(), response.contentType, utf8);
  }
  response.bodyText = std::move(captured.bodyText);
  response.bodyBase64 = std::move(captured.bodyBase64);
  response.headersSize = headers_size(response.headers);
  response.truncated = truncated;
  response.remoteAddr = final_head.remoteAddr;
  return response;
}

}  // namespace zembra::http
