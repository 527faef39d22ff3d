#include "http/send_run.hpp"

#include <algorithm>

#include "cookies/cookie_jar.hpp"
#include "http/body_buffer.hpp"
#include "http/reply.hpp"
#include "http/send_loop.hpp"
#include "http/trace_text.hpp"
#include "http/transfer.hpp"
#include "lib/text.hpp"

namespace zembra::http {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kProgressEvery = std::chrono::milliseconds(150);
// A redirect's own body is read and thrown away so the connection can carry the next hop;
// past this size it is cheaper to drop the connection.
constexpr std::size_t kMaxDiscardedBytes = 1 << 20;
// A declared length is a promise from the server, not a size to trust blindly.
constexpr std::size_t kMaxReserveBytes = 256u << 20;
// Room kept after a body for the reply's text around it, beyond twice its headers and URLs.
constexpr std::size_t kReplySpareBytes = 4096;
// The longest time limit honoured: far beyond any real wait, and well within the clock's range,
// which a limit of some 9.2e12 ms would overflow (the send would time out at once).
constexpr std::uint64_t kMaxTimeoutMs = 365ull * 24 * 60 * 60 * 1000;

std::size_t head_text_bytes(const HeaderList& headers) {
  std::size_t n = 0;
  for (const auto& [name, value] : headers) n += name.size() + value.size() + 8;
  return n;
}

double ms_since(Clock::time_point from, Clock::time_point to = Clock::now()) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

struct SendFailure {
  enum class Kind { Timeout, Connect, Tls, Other };
  Kind kind = Kind::Other;
  ErrorChain chain;
};

std::string describe_send_error(const SendFailure& failure, const SendOptions& options) {
  switch (failure.kind) {
    case SendFailure::Kind::Timeout:
      return "Request timed out after " + std::to_string(options.timeoutMs) + " ms";
    case SendFailure::Kind::Connect:
    case SendFailure::Kind::Tls:
      return "Could not connect: " + error_chain_text(failure.chain);
    case SendFailure::Kind::Other:
      break;
  }
  return error_chain_text(failure.chain);
}

// A connection that failed in its TLS handshake or the check of the peer's certificate.
bool is_tls_failure(const HopEnd& end) {
  switch (end.code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
      return true;
    default:
      return false;
  }
}

bool is_connect_failure(const HopEnd& end) {
  switch (end.code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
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
  if (is_tls_failure(end))
    failure.kind = SendFailure::Kind::Tls;
  else if (is_connect_failure(end))
    failure.kind = SendFailure::Kind::Connect;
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

bool same_origin(const Url& a, const Url& b) {
  return a.scheme == b.scheme && a.host == b.host && a.effective_port() == b.effective_port();
}

void remove_headers(HeaderList& headers, std::initializer_list<std::string_view> names) {
  std::erase_if(headers, [&](const auto& pair) {
    return std::any_of(names.begin(), names.end(),
                       [&](std::string_view n) { return iequals(pair.first, n); });
  });
}

// The request's headers plus the jar's cookies for this URL, in one Cookie header; the pairs
// attached are added to `sent` (those not there yet).
HeaderList with_jar_cookies(const HeaderList& headers, cookies::CookieJar* jar, const Url& url,
                            HeaderList& sent) {
  HeaderList out = headers;
  if (!jar || !url.host) return out;
  std::string cookies;
  for (auto& pair : jar->cookies_for(*url.host, url.scheme == "https", url_path(url))) {
    if (!cookies.empty()) cookies += "; ";
    cookies += pair.first + "=" + pair.second;
    if (std::find(sent.begin(), sent.end(), pair) == sent.end()) sent.push_back(std::move(pair));
  }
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

// One send's exchanges on the send loop: a hop, then the next when it redirects, until the
// final response's body is read. Lives on the loop's thread from `start` to its one `finish`;
// kept alive by the loop's hold on the running hop and by a job posted for it.
class SendRun : public std::enable_shared_from_this<SendRun> {
 public:
  SendRun(SendLoop& loop, PreparedSend prepared, const SendOptions& options, cookies::CookieJar* jar,
          std::shared_ptr<cookies::CookieJar> jar_owner, Tracer tracer,
          std::shared_ptr<CancelSignal> cancel, SendDone done)
      : loop_(loop),
        options_(options),
        jar_(jar),
        jar_owner_(std::move(jar_owner)),
        tracer_(std::move(tracer)),
        cancel_(std::move(cancel)),
        report_(tracer_, *cancel_),
        done_(std::move(done)),
        proxy_(std::move(prepared.proxy)),
        current_(std::move(prepared.req.url)),
        method_(std::move(prepared.req.method)),
        body_(std::move(prepared.req.body)),
        headers_(std::move(prepared.req.headers)) {
    response_.requestHeaders = std::move(prepared.request_headers);
  }

  // On the loop's thread.
  void start() {
    std::weak_ptr<SendRun> weak = weak_from_this();
    // A cancel from any thread reaches the run through the loop; a cancel that fired already
    // is posted at once.
    cancel_->on_fire([weak, &loop = loop_] {
      loop.post([weak] {
        if (auto run = weak.lock()) run->cancel_now();
      });
    });
    sent_ = Clock::now();
    if (options_.timeoutMs)
      deadline_ = sent_ + std::chrono::milliseconds(std::min(options_.timeoutMs, kMaxTimeoutMs));
    next_hop();
  }

  // Ends the send with what an unexpected exception says (allocation failures, mostly).
  void fail_with(const std::exception& e) {
    if (transfer_) loop_.remove(transfer_->easy());
    transfer_.reset();
    finish(fail(std::string("Could not complete the request: ") + e.what()));
  }

 private:
  void cancel_now() {
    if (!done_) return;
    if (transfer_) loop_.remove(transfer_->easy());
    transfer_.reset();
    finish(fail(FailureKind::Cancelled, std::string(kCancelledText)));
  }

  void finish(Outcome<HttpResponse> outcome) {
    if (!done_) return;
    cancel_->on_fire({});
    SendDone done = std::move(done_);
    done_ = nullptr;
    done(std::move(outcome));
  }

  void next_hop() {
    if (cancel_->fired()) return finish(fail(FailureKind::Cancelled, std::string(kCancelledText)));
    ++requested_;
    HopRequest hop;
    hop.method = method_;
    hop.url = current_.href_without_fragment();
    hop.headers = with_jar_cookies(headers_, jar_, current_, response_.sentCookies);
    hop.body = body_ ? &*body_ : nullptr;
    hop.proxy = proxy_.proxy;
    hop.no_proxy = proxy_.no_proxy;
    hop.verify_tls = options_.verifyTls;
    hop.http_version = options_.httpVersion;
    if (deadline_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - Clock::now());
      if (left.count() <= 0) return finish(fail(FailureKind::TimedOut, timed_out_text()));
      hop.time_left = left;
    }
    auto transfer = Transfer::create(hop);
    if (!transfer) return finish(fail(transfer.error()));
    transfer_ = std::move(*transfer);
    next_.reset();
    hop_status_ = 0;
    discarded_ = 0;
    transfer_->listen(
        *cancel_, [this](const HopHead& head) { return on_head(head); },
        [this](std::string_view chunk) { return on_data(chunk); });
    bool added = loop_.add(
        transfer_->easy(), [self = shared_from_this()](CURLcode result) {
          try {
            self->hop_ended(result);
          } catch (const std::exception& e) {
            self->fail_with(e);
          }
        });
    if (!added) {
      transfer_.reset();
      finish(fail(std::string("Could not build HTTP client: the send loop refused the request")));
    }
  }

  std::string timed_out_text() const {
    return "Request timed out after " + std::to_string(options_.timeoutMs) + " ms";
  }

  BodyMode on_head(const HopHead& head) {
    hop_status_ = head.status;
    if (jar_ && current_.host) {
      for (const auto& [name, value] : head.headers)
        if (iequals(name, "set-cookie"))
          jar_->store_from_response(*current_.host, current_.scheme == "https",
                                    url_path(current_), value);
    }
    if (options_.followRedirects && is_redirect(head.status)) {
      if (auto location = find_header(head.headers, "location")) {
        // A Location that is not a URL, or one on another origin when the send must stay
        // on its own, leaves the redirect as the final answer.
        auto target = parse_url(location_text(*location), &current_);
        if (target && (!options_.sameOriginRedirectsOnly || same_origin(current_, *target))) {
          if (!target->fragment) target->fragment = current_.fragment;
          next_ = std::move(*target);
          return BodyMode::Discard;
        }
      }
    }
    final_head_ = head;
    response_.ttfbMs = ms_since(sent_);
    HeaderList list = header_list(head.headers);
    Json data = Json::object();
    data["status"] = head.status;
    data["httpVersion"] = head.httpVersion;
    data["url"] = current_.href();
    data["remoteAddr"] = head.remoteAddr ? Json(*head.remoteAddr) : Json(nullptr);
    data["headers"] = pairs_json(list);
    data["contentLength"] = head.contentLength ? Json(*head.contentLength) : Json(nullptr);
    report_("response",
            head.httpVersion + " " + std::to_string(head.status) + " " +
                std::string(reason_phrase(head.status)) + " from " +
                head.remoteAddr.value_or("unknown address") + " after " +
                whole_ms(response_.ttfbMs) + " ms (" + std::to_string(list.size()) + " headers)",
            std::move(data));
    if (is_binary_type(content_type_of(head.headers))) kept_.encode_as_base64();
    if (head.contentLength) {
      std::uint64_t want = *head.contentLength;
      if (options_.maxBodyBytes) want = std::min(want, options_.maxBodyBytes);
      want = std::min<std::uint64_t>(want, kMaxReserveBytes);
      // The reply's text is later written around the body in this buffer: room for the rest
      // of the reply, and for a text body's escapes.
      std::size_t spare = 2 * (head_text_bytes(head.headers) +
                               head_text_bytes(response_.requestHeaders) + current_.href().size());
      for (const RedirectHop& hop : response_.redirects)
        spare += 2 * (hop.from.size() + hop.to.size());
      spare += kReplySpareBytes;
      if (!kept_.is_base64()) spare += want / 2;
      kept_.reserve(want, spare);
    }
    progress_mark_ = Clock::now();
    return BodyMode::Read;
  }

  bool on_data(std::string_view chunk) {
    if (next_) {
      discarded_ += chunk.size();
      return discarded_ <= kMaxDiscardedBytes;
    }
    const std::uint64_t limit = options_.maxBodyBytes;
    if (limit && kept_.size() + chunk.size() > limit) {
      kept_.append(chunk.substr(0, static_cast<std::size_t>(limit - kept_.size())));
      truncated_ = true;
      return false;
    }
    kept_.append(chunk);
    Clock::time_point now = Clock::now();
    if (now - progress_mark_ >= kProgressEvery) {
      progress_mark_ = now;
      const auto& expected = final_head_.contentLength;
      Json data = Json::object();
      data["bytes"] = kept_.size();
      data["expected"] = expected ? Json(*expected) : Json(nullptr);
      report_("progress",
              "Received " + std::to_string(kept_.size()) +
                  (expected ? " of " + std::to_string(*expected) : std::string()) + " bytes",
              std::move(data));
    }
    return true;
  }

  void hop_ended(CURLcode result) {
    HopEnd end = transfer_->end(result);
    transfer_.reset();
    if (end.how == HopEnd::How::Cancelled)
      return finish(fail(FailureKind::Cancelled, std::string(kCancelledText)));
    if (end.how == HopEnd::How::Failed) {
      // A redirect whose own body broke off can still be followed, unless time ran out.
      bool redirect_body = next_ && end.head_seen && end.code != CURLE_OPERATION_TIMEDOUT;
      if (!redirect_body) {
        tracer_.proxy_at_failure->via_proxy = end.via_proxy;
        // The proxy's own answer to CONNECT, when it refused the tunnel.
        if (end.via_proxy && !end.head_seen && end.connect_code / 100 != 2)
          tracer_.proxy_at_failure->refused_with = end.connect_code;
        SendFailure failure = hop_failure(end, current_.href());
        FailureKind kind = failure.kind == SendFailure::Kind::Timeout   ? FailureKind::TimedOut
                           : failure.kind == SendFailure::Kind::Connect ? FailureKind::Unreachable
                           : failure.kind == SendFailure::Kind::Tls     ? FailureKind::Tls
                                                                        : FailureKind::Failed;
        // The proxy could not be reached: say so, with libcurl's reason, rather than leave
        // its address to pass for the server's.
        if (!end.unreachable_proxy.empty())
          return finish(fail(kind, "Could not reach the proxy " + end.unreachable_proxy + ": " +
                                       error_chain_text(failure.chain)));
        return finish(fail(kind, describe_send_error(failure, options_)));
      }
    }
    if (!next_) return complete();

    RedirectHop record{hop_status_, current_.href(), next_->href()};
    Json data = Json::object();
    data["status"] = record.status;
    data["from"] = record.from;
    data["to"] = record.to;
    report_("redirect", std::to_string(record.status) + " redirect → " + record.to,
            std::move(data));
    response_.redirects.push_back(record);
    if (options_.maxRedirects < requested_)
      return finish(fail("error following redirect for url (" + record.from +
                         "): Too many redirects (limit " +
                         std::to_string(options_.maxRedirects) + ")"));
    if (next_->scheme != "http" && next_->scheme != "https")
      return finish(fail("error following redirect for url (" + record.to + "): URL scheme \"" +
                         next_->scheme + "\" is not allowed (only http and https)"));

    // RFC 9110 15.4: 301 and 302 turn a POST into a GET, 303 turns everything but GET and
    // HEAD into a GET; the body and the headers that describe it go with it.
    if (((hop_status_ == 301 || hop_status_ == 302) && method_ == "POST") ||
        (hop_status_ == 303 && method_ != "GET" && method_ != "HEAD")) {
      method_ = "GET";
      body_.reset();
      remove_headers(headers_, {"content-type", "content-length", "content-encoding",
                                "content-language", "content-location", "transfer-encoding"});
    }
    if (!same_origin(current_, *next_))
      remove_headers(headers_, {"authorization", "cookie", "cookie2", "proxy-authorization",
                                "www-authenticate"});
    current_ = std::move(*next_);
    next_.reset();
    next_hop();
  }

  void complete() {
    response_.timeMs = ms_since(sent_);
    {
      Json data = Json::object();
      data["bytes"] = kept_.size();
      data["truncated"] = truncated_;
      data["timeMs"] = response_.timeMs;
      data["ttfbMs"] = response_.ttfbMs;
      report_("complete",
              "Received " + std::to_string(kept_.size()) + " bytes" +
                  (truncated_ ? " (truncated at the size limit)" : "") + " in " +
                  whole_ms(response_.timeMs) + " ms",
              std::move(data));
    }
    if (cancel_->fired()) return finish(fail(FailureKind::Cancelled, std::string(kCancelledText)));

    HttpResponse& response = response_;
    response.status = final_head_.status;
    response.statusText = std::string(reason_phrase(final_head_.status));
    response.httpVersion = final_head_.httpVersion;
    response.url = current_.href();
    response.headers = header_list(final_head_.headers);
    response.contentType = content_type_of(final_head_.headers);
    response.size = kept_.size();
    CapturedBody captured;
    if (kept_.is_base64()) {
      captured.bodyBase64 = kept_.take();
    } else {
      bool utf8 = kept_.is_utf8();
      captured = capture_body(kept_.take(), response.contentType, utf8);
    }
    response.bodyText = std::move(captured.bodyText);
    response.bodyBase64 = std::move(captured.bodyBase64);
    response.headersSize = headers_size(response.headers);
    response.truncated = truncated_;
    response.remoteAddr = final_head_.remoteAddr;
    response.viaProxy = final_head_.viaProxy;
    finish(std::move(response));
  }

  SendLoop& loop_;
  const SendOptions options_;
  cookies::CookieJar* jar_;
  std::shared_ptr<cookies::CookieJar> jar_owner_;
  const Tracer tracer_;
  std::shared_ptr<CancelSignal> cancel_;
  Reporter report_;
  SendDone done_;  // empty once the send has finished

  ProxySettings proxy_;
  Url current_;
  std::string method_;
  std::optional<std::string> body_;
  HeaderList headers_;
  std::unique_ptr<Transfer> transfer_;  // the hop running now

  Clock::time_point sent_;
  std::optional<Clock::time_point> deadline_;
  std::uint64_t requested_ = 0;
  std::optional<Url> next_;  // where the running hop redirects to
  int hop_status_ = 0;
  std::size_t discarded_ = 0;
  HttpResponse response_;
  BodyBuffer kept_;
  bool truncated_ = false;
  HopHead final_head_;
  Clock::time_point progress_mark_;
};

}  // namespace

std::string url_path(const Url& url) {
  if (url.opaque_path) return *url.opaque_path;
  std::string out;
  for (const std::string& segment : url.path) out += "/" + segment;
  return out.empty() ? "/" : out;
}

void start_send_run(SendLoop& loop, PreparedSend prepared, const SendOptions& options, cookies::CookieJar* jar,
                    std::shared_ptr<cookies::CookieJar> jar_owner, Tracer tracer,
                    std::shared_ptr<CancelSignal> cancel, SendDone done) {
  auto run = std::make_shared<SendRun>(loop, std::move(prepared), options, jar, std::move(jar_owner),
                                       std::move(tracer), std::move(cancel), std::move(done));
  loop.post([run = std::move(run)] {
    try {
      run->start();
    } catch (const std::exception& e) {
      run->fail_with(e);
    }
  });
}

}  // namespace zembra::http
