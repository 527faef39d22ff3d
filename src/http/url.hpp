// URLs parsed and written the way browsers do (the WHATWG URL rules), for the requests the
// engine sends and the redirects it follows. libcurl's own parser differs on host case,
// default ports, spaces, international names and backslashes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"

namespace zembra::http {

// A parsed URL; every part is kept in its serialised (percent-encoded) form.
struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  // The serialised host: a lower-case ASCII domain, a dotted IPv4 address, "[v6]", an opaque
  // host of another scheme, or "" (the empty host of file URLs). Nothing when there is none.
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;       // nothing when absent or the scheme's default
  std::vector<std::string> path;           // the segments, unless the path is opaque
  std::optional<std::string> opaque_path;  // "mailto:x" and the like
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // http, https, ws, wss, ftp or file.
  bool special() const;
  // The port, else the scheme's default port, else nothing.
  std::optional<std::uint16_t> effective_port() const;
  // The whole URL as text.
  std::string href() const;
  // The URL as sent on the wire: without the fragment.
  std::string href_without_fragment() const;
};

// Parses `input` on its own (base null) or relative to `base`. The error is the reason:
// "relative URL without a base", "empty host", "invalid port number", "invalid IPv4 address",
// "invalid IPv6 address", "invalid domain character" or "invalid international domain name".
Result<Url> parse_url(std::string_view input, const Url* base = nullptr);

// The request URL as typed: trimmed of Unicode white space, with "http://" put in front when
// it holds no "://". Errors: "Enter a URL to send the request" for a blank text, else
// "Invalid URL \"{trimmed text}\": {reason}".
Result<Url> parse_request_url(std::string_view text);

// `text` without the Unicode white space (White_Space property) at either end.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace zembra::http
