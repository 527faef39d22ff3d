#include "http/transfer.hpp"

#include <mutex>

#include "http/reply.hpp"
#include "http/url.hpp"

namespace zembra::http {
namespace {

using Fail = std::unexpected<std::string>;

// Loopback bodies of many megabytes arrive in fewer, larger pieces.
constexpr long kReceiveBufferBytes = 128 * 1024;
constexpr long kConnectTimeoutMs = 30'000;

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool has_header(const HeaderList& headers, std::string_view name) {
  return find_header(headers, name).has_value();
}

// The host of a URL as libcurl names it in its texts: without IPv6 brackets.
std::string bare_host(const Url& url) {
  std::string host = url.host.value_or("");
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  return host;
}

// The host and port of libcurl's text for a connection it could not make, "Failed to connect
// to {host} port {port} after {n} ms: {reason}"; nothing for any other text.
std::optional<Transfer::Endpoint> endpoint_not_connected(std::string_view detail) {
  constexpr std::string_view kLead = "Failed to connect to ";
  constexpr std::string_view kPort = " port ";
  if (!detail.starts_with(kLead)) return std::nullopt;
  detail.remove_prefix(kLead.size());
  std::size_t at = detail.find(kPort);
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  Transfer::Endpoint out{std::string(detail.substr(0, at)), 0};
  std::string_view digits = detail.substr(at + kPort.size());
  std::size_t n = 0;
  while (n < digits.size() && n < 6 && digits[n] >= '0' && digits[n] <= '9') {
    out.port = out.port * 10 + (digits[n] - '0');
    ++n;
  }
  if (n == 0) return std::nullopt;
  return out;
}

std::string endpoint_text(const Transfer::Endpoint& at) {
  std::string host = at.host.find(':') != std::string::npos ? "[" + at.host + "]" : at.host;
  return at.port ? host + ":" + std::to_string(at.port) : host;
}

}  // namespace

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<std::uint64_t> declared_length(std::string_view method, int status,
                                             const HeaderList& headers) {
  if (method == "HEAD" || status < 200 || status == 204 || status == 304) return 0;
  if (has_header(headers, "transfer-encoding")) return std::nullopt;
  // libcurl decodes compressed bodies, so the encoded length says nothing about what we keep.
  for (const auto& [name, value] : headers)
    if (iequals(name, "content-encoding") && !iequals(trim_ows(value), "identity") &&
        !trim_ows(value).empty())
      return std::nullopt;
  std::optional<std::uint64_t> length;
  for (const auto& [name, value] : headers) {
    if (!iequals(name, "content-length")) continue;
    std::string_view rest = value;
    while (true) {
      std::size_t comma = rest.find(',');
      std::string_view item = trim_ows(rest.substr(0, comma));
      if (item.empty() || item.size() > 19 ||
          item.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
      std::uint64_t n = std::stoull(std::string(item));
      if (length && *length != n) return std::nullopt;
      length = n;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return length;
}

Result<std::unique_ptr<Transfer>> Transfer::create(const HopRequest& r) {
  init_curl_once();
  CurlEasy easy(curl_easy_init());
  if (!easy) return Fail(std::string("Could not build HTTP client: curl_easy_init failed"));
  std::unique_ptr<Transfer> t(new Transfer(std::move(easy)));
  CURL* h = t->easy_.get();
  t->method_ = r.method;

  CURLcode failed = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    CURLcode rc = curl_easy_setopt(h, option, value);
    if (rc != CURLE_OK && failed == CURLE_OK) failed = rc;
  };

  set(CURLOPT_URL, r.url.c_str());
  set(CURLOPT_NOSIGNAL, 1L);
  // Only the web's schemes, also for anything libcurl might follow on its own.
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  // The path is already in its final form; libcurl must not squash it again.
  set(CURLOPT_PATH_AS_IS, 1L);
  set(CURLOPT_ERRORBUFFER, t->error_);
  // Both set, always: otherwise libcurl reads http_proxy, no_proxy and friends from the
  // environment.
  set(CURLOPT_PROXY, r.proxy.c_str());
  set(CURLOPT_NOPROXY, r.no_proxy.c_str());
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Setting the list is what makes libcurl decode these encodings, whatever is sent.
  set(CURLOPT_ACCEPT_ENCODING, "gzip,deflate,br");
  set(CURLOPT_HTTP_CONTENT_DECODING, 1L);
  set(CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  if (r.time_left)
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, r.time_left->count())));
  set(CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  long verify = r.verify_tls ? 1L : 0L;
  set(CURLOPT_SSL_VERIFYPEER, verify);
  set(CURLOPT_SSL_VERIFYHOST, r.verify_tls ? 2L : 0L);
  set(CURLOPT_PROXY_SSL_VERIFYPEER, verify);
  set(CURLOPT_PROXY_SSL_VERIFYHOST, r.verify_tls ? 2L : 0L);
  if (!r.ca_file.empty()) set(CURLOPT_CAINFO, r.ca_file.c_str());
  if (r.http_version == "http1")
    set(CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
  else if (r.http_version == "http2")
    set(CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE));
  else
    set(CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
  // libcurl 7.88 breaks an h2c prior-knowledge connection that a second transfer reuses (the
  // server answers with a framing error), so such a transfer gets a connection of its own.
  if (r.http_version == "http2" && r.url.starts_with("http:")) {
    set(CURLOPT_FRESH_CONNECT, 1L);
    set(CURLOPT_FORBID_REUSE, 1L);
  }

  // POST, PUT and PATCH without a body still say Content-Length: 0, as browsers do.
  const std::string* body = r.body;
  static const std::string kEmpty;
  if (!body && (r.method == "POST" || r.method == "PUT" || r.method == "PATCH")) body = &kEmpty;
  if (r.method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
    body = nullptr;
  } else if (body) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    set(CURLOPT_POSTFIELDS, body->data());
    if (r.method != "POST") set(CURLOPT_CUSTOMREQUEST, r.method.c_str());
  } else if (r.method == "GET") {
    set(CURLOPT_HTTPGET, 1L);
  } else {
    set(CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }

  curl_slist* lines = nullptr;
  auto add_line = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(lines, line.c_str());
    if (!next) {
      failed = CURLE_OUT_OF_MEMORY;
      return;
    }
    lines = next;
  };
  for (const auto& [name, value] : r.headers)
    // "Name:" would delete the header; "Name;" sends it with an empty value.
    add_line(value.empty() ? name + ";" : name + ": " + value);
  // libcurl's own additions that the request did not ask for: a form content type for every
  // body, "Expect: 100-continue" for large ones, Accept-Encoding next to a Range.
  if (body && !has_header(r.headers, "content-type")) add_line("Content-Type:");
  if (!has_header(r.headers, "expect")) add_line("Expect:");
  if (has_header(r.headers, "range") && !has_header(r.headers, "accept-encoding"))
    add_line("Accept-Encoding:");
  t->header_lines_.reset(lines);
  set(CURLOPT_HTTPHEADER, lines);

  set(CURLOPT_HEADERFUNCTION, &Transfer::header_cb);
  set(CURLOPT_HEADERDATA, t.get());
  set(CURLOPT_WRITEFUNCTION, &Transfer::write_cb);
  set(CURLOPT_WRITEDATA, t.get());
  // libcurl 7.88 has no query for whether it bypassed the proxy (CURLINFO_USED_PROXY came in
  // 8.7): what it did is read from what it says it sends, so the bypass list is applied in
  // one place only, libcurl's.
  if (!r.proxy.empty()) {
    set(CURLOPT_DEBUGFUNCTION, &Transfer::debug_cb);
    set(CURLOPT_DEBUGDATA, t.get());
    set(CURLOPT_VERBOSE, 1L);
    // A connection that could not be made names only the address it went to: these tell
    // whether that was the proxy.
    auto proxy = parse_url(r.proxy);
    auto url = parse_url(r.url);
    if (proxy && url) {
      t->proxy_host_ = bare_host(*proxy);
      t->proxy_port_ = proxy->port.value_or(0);
      t->url_at_ = Endpoint{bare_host(*url), url->effective_port().value_or(0)};
    }
  }

  if (failed != CURLE_OK)
    return Fail("Could not build HTTP client: " + std::string(curl_easy_strerror(failed)));
  return t;
}

std::size_t Transfer::header_cb(char* data, std::size_t size, std::size_t n, void* self_ptr) {
  auto* self = static_cast<Transfer*>(self_ptr);
  std::size_t total = size * n;
  if (self->head_done_) return total;  // trailers
  if (self->cancel_->fired()) {
    self->cancelled_ = true;
    return 0;
  }
  std::string_view line(data, total);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  HopHead& head = self->head_;
  if (line.starts_with("HTTP/")) {
    head.headers.clear();
    std::size_t space = line.find(' ');
    std::string_view version = line.substr(5, space == line.npos ? line.npos : space - 5);
    if (version == "1.0")
      head.httpVersion = "HTTP/1.0";
    else if (version == "1.1")
      head.httpVersion = "HTTP/1.1";
    else if (version == "2" || version == "2.0")
      head.httpVersion = "HTTP/2.0";
    else if (version == "3" || version == "3.0")
      head.httpVersion = "HTTP/3.0";
    else
      head.httpVersion = "HTTP/" + std::string(version);
    head.status = 0;
    if (space != line.npos) {
      std::string_view code = line.substr(space + 1, 3);
      for (char c : code)
        if (c >= '0' && c <= '9') head.status = head.status * 10 + (c - '0');
    }
  } else if (line.empty()) {
    // Interim answers (100 Continue, 103 Early Hints) are followed by the real one.
    if (head.status >= 200 || head.status == 101)
      self->finish_head();
    else
      head.headers.clear();
    if (self->cancelled_) return 0;
  } else if ((line.front() == ' ' || line.front() == '\t') && !head.headers.empty()) {
    head.headers.back().second += " ";
    head.headers.back().second += trim_ows(line);
  } else if (std::size_t colon = line.find(':'); colon != line.npos) {
    head.headers.emplace_back(std::string(line.substr(0, colon)),
                              std::string(trim_ows(line.substr(colon + 1))));
  }
  return total;
}

int Transfer::debug_cb(CURL*, curl_infotype type, char* data, std::size_t size, void* self_ptr) {
  auto* self = static_cast<Transfer*>(self_ptr);
  if (self->via_proxy_ || self->head_done_) return 0;
  std::string_view text(data, size);
  if (type == CURLINFO_HEADER_OUT) {
    // A tunnel through an HTTP proxy, or a request to it that names the whole URL (a request
    // straight to the server names the path only).
    std::size_t space = text.find(' ');
    std::string_view target = space == text.npos ? std::string_view() : text.substr(space + 1);
    self->via_proxy_ = text.starts_with("CONNECT ") || target.starts_with("http://") ||
                       target.starts_with("https://");
  } else if (type == CURLINFO_TEXT) {
    // A SOCKS handshake, or a connection to a proxy taken again from the cache (no handshake
    // and no tunnel is shown then).
    self->via_proxy_ =
        text.starts_with("SOCKS") || (text.starts_with("Re-using existing connection") &&
                                      text.find(" with proxy ") != text.npos);
  }
  return 0;
}

void Transfer::finish_head() {
  head_done_ = true;
  head_.viaProxy = via_proxy_;
  CURL* h = easy_.get();
  char* ip = nullptr;
  long port = 0;
  if (curl_easy_getinfo(h, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip && *ip &&
      curl_easy_getinfo(h, CURLINFO_PRIMARY_PORT, &port) == CURLE_OK) {
    std::string addr = ip;
    if (addr.find(':') != std::string::npos) addr = "[" + addr + "]";
    head_.remoteAddr = addr + ":" + std::to_string(port);
  }
  head_.contentLength = declared_length(method_, head_.status, head_.headers);
  mode_ = on_head_(head_);
  if (cancel_->fired()) cancelled_ = true;
}

std::size_t Transfer::write_cb(char* data, std::size_t size, std::size_t n, void* self_ptr) {
  auto* self = static_cast<Transfer*>(self_ptr);
  std::size_t total = size * n;
  if (self->cancel_->fired()) {
    self->cancelled_ = true;
    return 0;
  }
  if (self->mode_ == BodyMode::Discard || total == 0) return total;
  if (!self->on_data_(std::string_view(data, total))) {
    self->stopped_ = true;
    return 0;
  }
  return total;
}

void Transfer::listen(const CancelSignal& cancel,
                      std::function<BodyMode(const HopHead&)> on_head,
                      std::function<bool(std::string_view)> on_data) {
  cancel_ = &cancel;
  on_head_ = std::move(on_head);
  on_data_ = std::move(on_data);
}

HopEnd Transfer::end(CURLcode result) {
  HopEnd end;
  end.via_proxy = via_proxy_;
  end.head_seen = head_done_;
  curl_easy_getinfo(easy_.get(), CURLINFO_HTTP_CONNECTCODE, &end.connect_code);
  if (cancelled_ || cancel_->fired()) {
    end.how = HopEnd::How::Cancelled;
  } else if (stopped_ && result == CURLE_WRITE_ERROR) {
    end.how = HopEnd::How::Stopped;
  } else if (result == CURLE_OK && head_done_) {
    end.how = HopEnd::How::Complete;
  } else {
    end.how = HopEnd::How::Failed;
    end.code = result == CURLE_OK ? CURLE_GOT_NOTHING : result;
    end.detail = error_;
    if (url_at_) end.unreachable_proxy = unreachable_proxy(end.code, end.detail);
    if (!end.unreachable_proxy.empty()) end.via_proxy = true;
  }
  return end;
}

std::string Transfer::unreachable_proxy(CURLcode code, std::string_view detail) const {
  if (code == CURLE_COULDNT_RESOLVE_PROXY) return endpoint_text(Endpoint{proxy_host_, proxy_port_});
  if (code != CURLE_COULDNT_CONNECT) return {};
  // libcurl connects to the proxy or to the URL's own host, and names the one it could not
  // reach. An address that is both (a URL naming the proxy itself) is left as the URL's:
  // nothing then says libcurl did not bypass the proxy for it.
  auto tried = endpoint_not_connected(detail);
  if (!tried || !iequals(tried->host, proxy_host_)) return {};
  if (tried->port == url_at_->port && iequals(tried->host, url_at_->host)) return {};
  return endpoint_text(*tried);
}

}  // namespace zembra::http
