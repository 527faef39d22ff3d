// One HTTP exchange (one hop of a send) on libcurl: an easy handle that the send loop runs,
// and what became of it.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/cancel.hpp"
#include "http/records.hpp"
#include "lib/result.hpp"

namespace zembra::http {

// Calls curl_global_init once for the process; any thread may call.
void init_curl_once();

struct CurlEasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
struct CurlSlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;

// What one hop sends.
struct HopRequest {
  std::string method;                 // upper case
  std::string url;                    // without a fragment
  HeaderList headers;                 // in order; an empty value is sent as an empty value
  const std::string* body = nullptr;  // null: no body
  std::string proxy;                  // "": connect directly
  std::string no_proxy;               // hosts that bypass the proxy
  bool verify_tls = true;
  std::string ca_file;       // trusted roots in one PEM file; "": the system's
  std::string http_version;  // "http1", "http2", else negotiate
  // Milliseconds left for this hop; nothing: no total time-out.
  std::optional<std::chrono::milliseconds> time_left;
};

// The final header block of a hop (interim 1xx blocks are skipped).
struct HopHead {
  int status = 0;
  std::string httpVersion;                // "HTTP/1.1", "HTTP/2.0", ...
  HeaderList headers;                     // as received
  std::optional<std::string> remoteAddr;  // "127.0.0.1:80", "[::1]:80"
  // The request went through the proxy: libcurl did not bypass it for this host.
  bool viaProxy = false;
  // The body length the response declares, when it is known before reading: nothing for a
  // compressed (decoded) or chunked body.
  std::optional<std::uint64_t> contentLength;
};

enum class BodyMode { Read, Discard };

struct HopEnd {
  enum class How { Complete, Stopped, Cancelled, Failed };
  How how = How::Complete;
  bool head_seen = false;
  CURLcode code = CURLE_OK;
  long connect_code = 0;  // the proxy's answer to CONNECT, 0 when there was none
  std::string detail;     // libcurl's error text for this transfer
  // The hop's connection went to the proxy: a request went out through it (to it, or in a
  // tunnel or SOCKS handshake it made), or the attempt to reach it failed. False when the
  // host was bypassed, no proxy is set, or nothing was tried.
  bool via_proxy = false;
  // The proxy could not be reached (its name did not resolve, or no connection to it could be
  // made): its "host:port" as libcurl tried it (the host alone when its name did not resolve
  // and its URL names no port). Empty otherwise.
  std::string unreachable_proxy;
};

class Transfer {
 public:
  // A host (without IPv6 brackets) and a port (0: not known).
  struct Endpoint {
    std::string host;
    long port = 0;
  };

  // Error: "Could not build HTTP client: {reason}" when libcurl refuses an option.
  static Result<std::unique_ptr<Transfer>> create(const HopRequest& request);

  CURL* easy() const { return easy_.get(); }

  // Says where the exchange reports, before it runs. `on_head` is called once with the final
  // header block and says whether the body is wanted; `on_data` gets each decoded body chunk
  // and returns false to stop reading (the connection is then dropped and the end is
  // How::Stopped). Once `cancel` has fired neither is called again. The three must outlive
  // the exchange.
  void listen(const CancelSignal& cancel, std::function<BodyMode(const HopHead&)> on_head,
              std::function<bool(std::string_view)> on_data);

  // What became of the exchange, once libcurl ended it with `result`.
  HopEnd end(CURLcode result);

 private:
  explicit Transfer(CurlEasy easy) : easy_(std::move(easy)) {}
  static std::size_t header_cb(char* data, std::size_t size, std::size_t n, void* self);
  static std::size_t write_cb(char* data, std::size_t size, std::size_t n, void* self);
  static int debug_cb(CURL* easy, curl_infotype type, char* data, std::size_t size, void* self);
  void finish_head();
  // The proxy as the failure `code` with libcurl's text `detail` names it ("host:port"), when
  // the failure was that it could not be reached; "" otherwise.
  std::string unreachable_proxy(CURLcode code, std::string_view detail) const;

  CurlEasy easy_;
  CurlSlist header_lines_;
  std::string method_;
  char error_[CURL_ERROR_SIZE] = {};

  const CancelSignal* cancel_ = nullptr;
  std::function<BodyMode(const HopHead&)> on_head_;
  std::function<bool(std::string_view)> on_data_;
  HopHead head_;
  bool head_done_ = false;
  // What libcurl said it did with the proxy on the way to the head.
  bool via_proxy_ = false;
  // With a proxy set: its host and the port its URL names (0: none), and where the request's
  // own URL points.
  std::string proxy_host_;
  long proxy_port_ = 0;
  std::optional<Endpoint> url_at_;
  bool stopped_ = false;
  bool cancelled_ = false;
  BodyMode mode_ = BodyMode::Read;
};

// The head's declared body length: Content-Length unless the body is chunked or
// content-encoded, 0 for HEAD and for statuses that never carry a body.
std::optional<std::uint64_t> declared_length(std::string_view method, int status,
                                             const HeaderList& headers);

}  // namespace zembra::http
