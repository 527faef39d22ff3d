/*
 * Turns an untyped JSON record into a ConnectConfig, then derives from it the argument list,
 * server URL, headers and proxy text. Decoding checks presence and JSON type; whether a command,
 * URL or header makes sense is checked by the later functions. These share no state and leave the
 * config unchanged, so they can run in any order once decoding has succeeded. Failures travel back
 * as text in the Result.
 */
#include "mcp/connect_config.hpp"

#include <array>
#include <string_view>

#include "http/decode.hpp"
#include "lib/text.hpp"

namespace zembra::mcp {
namespace {

using Fail = std::unexpected<std::string>;
using http::as_bool;
using http::as_optional_string;
using http::as_pairs;
using http::as_string;
using http::as_strings;
using http::as_unsigned;

// The order is part of the format: a record sent as an array is matched by position.
constexpr std::array<std::string_view, 12> kFields = {
    "sessionId", "transport", "url",       "headers", "command", "args",
    "env",       "cwd",       "verifyTls", "proxy",   "timeoutMs", "clientVersion"};

// Expands to two statements and declares `var` in the enclosing scope, so it cannot be the body of
// an unbraced if. `var` remains the Result; its value is `*var`.
#define TRY(var, expr) \
  auto var = (expr);   \
  if (!var) return Fail(std::move(var).error())

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds upper case onto lower: 'A' (0x41) becomes 'a' (0x61). Bytes from 0x80
  // up stay outside the range.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

Result<ConnectConfig> decode_connect_config(const Json& v) {
  constexpr std::string_view record = "struct ConnectConfig";
  TRY(f, http::Fields::open(v, record, kFields));
  auto find = [&](std::string_view name) { return f->find(name); };
  auto need = [&](std::string_view name) { return f->require(name, record, kFields.size()); };
  ConnectConfig c;
  TRY(session_id, need("sessionId"));
  TRY(session_id_v, as_string(**session_id));
  TRY(transport, need("transport"));
  TRY(transport_v, as_string(**transport));
  // Looked up with find, not need, so a left-out url is not reported as a missing field.
  TRY(url, as_optional_string(find("url")));
  TRY(headers, need("headers"));
  TRY(headers_v, as_pairs(**headers));
  TRY(command, as_optional_string(find("command")));
  TRY(args, need("args"));
  TRY(args_v, as_strings(**args));
  TRY(env, need("env"));
  TRY(env_v, as_pairs(**env));
  TRY(cwd, as_optional_string(find("cwd")));
  TRY(verify, need("verifyTls"));
  TRY(verify_v, as_bool(**verify));
  TRY(proxy, as_optional_string(find("proxy")));
  TRY(timeout, need("timeoutMs"));
  TRY(timeout_v, as_unsigned(**timeout, "u64"));
  TRY(version, need("clientVersion"));
  TRY(version_v, as_string(**version));
  // Values are moved only after each check has passed; an earlier failure returns before `c` is
  // touched.
  c.sessionId = std::move(*session_id_v);
  c.transport = std::move(*transport_v);
  c.url = std::move(*url);
  c.headers = std::move(*headers_v);
  c.command = std::move(*command);
  c.args = std::move(*args_v);
  c.env = std::move(*env_v);
  c.cwd = std::move(*cwd);
  c.verifyTls = *verify_v;
  c.proxy = std::move(*proxy);
  c.timeoutMs = *timeout_v;
  c.clientVersion = std::move(*version_v);
  return c;
}

Result<std::vector<std::string>> child_command(const ConnectConfig& config) {
  std::string given = config.command.value_or("");
  std::string_view command = http::trim_unicode_space(given);
  if (command.empty()) return Fail(std::string("Enter the command that starts the server"));
  // The command stays one element even with spaces inside: "npx -y" would name a program called
  // "npx -y".
  std::vector<std::string> argv{std::string(command)};
  argv.insert(argv.end(), config.args.begin(), config.args.end());
  return argv;
}

Result<http::Url> server_url(const ConnectConfig& config) {
  std::string given = config.url.value_or("");
  std::string_view trimmed = http::trim_unicode_space(given);
  if (trimmed.empty()) return Fail(std::string("Enter the server URL"));
  std::string text(trimmed);
  if (text.find("://") == std::string::npos) text = "http://" + text;
  auto url = http::parse_url(text);
  if (!url) return Fail("Invalid URL: " + url.error());
  if (url->scheme != "http" && url->scheme != "https")
    return Fail("Invalid URL: the scheme " + url->scheme + " is not http or https");
  return url;
}

Result<http::HeaderList> checked_headers(const http::HeaderList& headers) {
  http::HeaderList out;
  for (const auto& [name, value] : headers) {
    std::string_view trimmed = http::trim_unicode_space(name);
    if (trimmed.empty()) continue;
    for (char c : trimmed)
      if (!is_token_char(static_cast<unsigned char>(c)))
        return Fail("Invalid header name: " + name);
    for (char c : value) {
      auto b = static_cast<unsigned char>(c);
      // Refuses CR and LF, which would end the header line early, along with DEL (0x7F). Bytes
      // from 0x80 up pass, so UTF-8 text is accepted.
      if (!(b == '\t' || (b >= 0x20 && b <= 0x7E) || b >= 0x80))
        return Fail("Invalid value for header " + name);
    }
    out.emplace_back(std::string(trimmed), value);
  }
  return out;
}

Result<std::string> proxy_url(const std::optional<std::string>& proxy) {
  std::string given = proxy.value_or("");
  std::string_view trimmed = http::trim_unicode_space(given);
  if (trimmed.empty()) return std::string();
  std::string text(trimmed);
  std::size_t sep = text.find("://");
  if (sep == std::string::npos) {
    text = "http://" + text;
    // The separator now starts right after the four letters of "http".
    sep = 4;
  }
  std::string scheme = ascii_lower(text.substr(0, sep));
  for (std::string_view ok : {"http", "https", "socks4", "socks4a", "socks5", "socks5h"})
    if (scheme == ok) {
      // Only the address is checked: the URL rules of the web know no socks scheme.
      auto parsed = http::parse_url("http" + text.substr(sep));
      if (!parsed) return Fail("Invalid proxy URL: " + parsed.error());
      if (!parsed->host || parsed->host->empty()) return Fail("Invalid proxy URL: empty host");
      return text;
    }
  return Fail("Invalid proxy URL: unsupported proxy scheme " + scheme);
}

}  // namespace zembra::mcp
