/*
 * Chooses a service's base address, accepting an environment value only once it has been parsed
 * and its host found to be a loopback name, then rebuilding it from the parsed parts.
 */
#include "http/service_base.hpp"

#include <cstdlib>

#include "http/url.hpp"
#include "lib/text.hpp"

namespace zembra::http {

Result<std::string> service_base(const char* variable, std::string_view public_base) {
  const char* value = std::getenv(variable);
  if (!value || !*value) return std::string(public_base);
  auto url = parse_url(value);
  // A failed parse stops this chain at its first test, so the later reads of the URL's parts never
  // run on a missing value.
  bool loopback = url && (url->scheme == "http" || url->scheme == "https") && url->username.empty() &&
                  url->password.empty() && !url->query && !url->fragment && url->host &&
                  (*url->host == "127.0.0.1" || *url->host == "localhost" || *url->host == "[::1]");
  if (!loopback)
    return std::unexpected(std::string(variable) +
                           " may only name a server on this computer (http://127.0.0.1, localhost or "
                           "[::1]), not " +
                           clip_text(value));
  // Written from its parts as parsed, so that what is checked is what is sent to.
  std::string base = url->scheme + "://" + *url->host;
  if (url->port) base += ":" + std::to_string(*url->port);
  // An empty last segment adds a bare "/", which the loop below strips: segments "api" and "" give
  // "/api/", then "/api".
  for (const std::string& segment : url->path) base += "/" + segment;
  while (base.ends_with('/')) base.pop_back();
  return base;
}

}  // namespace zembra::http
