// The records of one HTTP send as they cross the command interface: the request with its
// options and body, the reply, and the trace events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace zembra::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct SendOptions {
  std::uint64_t timeoutMs = 0;  // 0: no total time-out
  bool followRedirects = true;
  std::uint64_t maxRedirects = 10;
  bool verifyTls = true;
  std::optional<std::string> proxy;
  std::optional<std::string> noProxy;
  bool useCookies = true;
  std::uint64_t maxBodyBytes = 0;  // 0: no limit
  std::string httpVersion = "auto";
  std::optional<std::string> userAgent;
  // Not on the wire: the program's own calls that carry a key in a header of their own set
  // it, so that a redirect to another origin ends the send (the redirect is the answer)
  // instead of taking the key there.
  bool sameOriginRedirectsOnly = false;
};

struct MultipartPart {
  std::string name;
  std::string value;  // the text, or the file path of a file part
  bool isFile = false;
  std::optional<std::string> contentType;
};

struct RequestBody {
  enum class Kind { None, Text, Form, Multipart, File };
  Kind kind = Kind::None;
  std::string content;           // Text
  HeaderList fields;             // Form
  std::vector<MultipartPart> parts;  // Multipart
  std::string path;              // File
};

struct SendRequest {
  std::string id;
  std::string method;
  std::string url;
  HeaderList headers;
  RequestBody body;
  SendOptions options;
};

// Decodes the argument of `send_request`. Unknown keys are ignored; records may also be
// given as arrays of their values in declaration order. The error is the decoder's text
// ("missing field `url`", "invalid type: null, expected a string", ...).
Result<SendRequest> decode_send_request(const Json& value);

struct RedirectHop {
  int status = 0;
  std::string from;
  std::string to;
};

struct HttpResponse {
  int status = 0;
  std::string statusText;
  std::string httpVersion;
  std::string url;
  HeaderList headers;
  HeaderList requestHeaders;
  std::optional<std::string> bodyText;
  std::optional<std::string> bodyBase64;
  std::string contentType;
  std::uint64_t size = 0;
  std::uint64_t headersSize = 0;
  bool truncated = false;
  double timeMs = 0;
  double ttfbMs = 0;
  std::vector<RedirectHop> redirects;
  std::optional<std::string> remoteAddr;
  bool viaProxy = false;  // the final request went through the proxy
  // The cookies the jar attached to this send's requests (every hop), name and value, in the
  // order they went out, each pair once: what the exchange carried, whatever the answer then
  // did to the jar.
  HeaderList sentCookies;
};

// The reply, keys in their fixed order. Taken by value so a large body can be moved in.
OrderedJson to_json(HttpResponse r);

// The reply's JSON text, the same text as `json_text(to_json(r))`. The body's own buffer
// becomes the text: the rest of the reply is written around the body in place (a text body
// escaped from its end backwards), so a body of many megabytes is never held twice. When
// the buffer lacks the room, it grows once.
std::string reply_json_text(HttpResponse r);

struct TraceEvent {
  std::string id;
  double tMs = 0;
  std::string kind;
  std::string message;
  Json data;  // an object with sorted keys, or null
};

OrderedJson to_json(const TraceEvent& t);

// Header pairs as JSON arrays of two strings.
Json pairs_json(const HeaderList& pairs);

}  // namespace zembra::http
