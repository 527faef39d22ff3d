/*
 * Turns send options, error chains and durations into the text and JSON that traces and error
 * messages carry. The message and the data of the prepare trace both pass the proxy through the
 * same masking, so a change there affects both.
 */
#include "http/trace_text.hpp"

#include <cmath>

#include "http/url.hpp"

namespace zembra::http {

std::string mask_proxy_password(std::string_view proxy) {
  std::size_t scheme_end = proxy.find("://");
  std::size_t start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  std::size_t end = proxy.find_first_of("/?#", start);
  std::string_view authority =
      proxy.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  // The last "@" ends the user information, so a password that itself holds an "@" is masked
  // whole.
  std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(proxy);
  std::size_t colon = authority.substr(0, at).find(':');
  // A user name without a password has nothing to hide and is returned unchanged.
  if (colon == std::string_view::npos) return std::string(proxy);
  std::string out(proxy.substr(0, start + colon + 1));
  out += "***";
  out += proxy.substr(start + at);
  return out;
}

namespace {

// A proxy of nothing but whitespace counts as none in the message, though the data still carries
// it as given.
bool has_proxy(const SendOptions& o) { return o.proxy && !trim_unicode_space(*o.proxy).empty(); }

}  // namespace

std::string prepare_message(const SendOptions& o) {
  std::string timeout = o.timeoutMs == 0 ? "none" : std::to_string(o.timeoutMs) + " ms";
  std::string redirects =
      o.followRedirects ? "follow (max " + std::to_string(o.maxRedirects) + ")" : "off";
  std::string proxy = has_proxy(o) ? "proxy " + mask_proxy_password(*o.proxy) : "direct (no proxy)";
  return "Client: timeout " + timeout + ", redirects " + redirects + ", TLS verification " +
         (o.verifyTls ? "on" : "OFF") + ", " + proxy + ", cookies " +
         (o.useCookies ? "on" : "off") + ", HTTP " + o.httpVersion;
}

Json prepare_data(const SendOptions& o) {
  Json data = Json::object();
  data["timeoutMs"] = o.timeoutMs;
  data["followRedirects"] = o.followRedirects;
  data["maxRedirects"] = o.maxRedirects;
  data["verifyTls"] = o.verifyTls;
  data["proxy"] = o.proxy ? Json(mask_proxy_password(*o.proxy)) : Json(nullptr);
  data["noProxy"] = o.noProxy ? Json(*o.noProxy) : Json(nullptr);
  data["useCookies"] = o.useCookies;
  data["httpVersion"] = o.httpVersion;
  data["maxBodyBytes"] = o.maxBodyBytes;
  return data;
}

std::string error_chain_text(const ErrorChain& error) {
  std::string out = error.text;
  // Each cause is checked against the growing text, not just the first one, so "failed" with
  // causes "timeout" and "timeout" gives "failed: timeout".
  for (const std::string& cause : error.causes)
    if (out.find(cause) == std::string::npos) out += ": " + cause;
  return out;
}

std::string whole_ms(double ms) { return std::to_string(static_cast<long long>(std::llround(ms))); }

}  // namespace zembra::http
