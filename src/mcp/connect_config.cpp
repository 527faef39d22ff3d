#include "mcp/connect_config.hpp"

#include <array>
#include <string_view>

#include "lib/text.hpp"

namespace zembra::mcp {
namespace {

using Fail = std::unexpected<std::string>;

// What the reader found, the way its error texts name it.
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case Json::value_t::string:
      return "string " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

std::string invalid_type(const Json& found, std::string_view expected) {
  return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}

Result<std::string> as_string(const Json& v) {
  if (!v.is_string()) return Fail(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<std::optional<std::string>> as_optional_string(const Json* v) {
  if (!v || v->is_null()) return std::optional<std::string>();
  auto s = as_string(*v);
  if (!s) return Fail(s.error());
  return std::optional<std::string>(std::move(*s));
}

Result<http::HeaderList> as_pairs(const Json& v) {
  if (!v.is_array()) return Fail(invalid_type(v, "a sequence"));
  http::HeaderList out;
  for (const Json& pair : v) {
    if (!pair.is_array()) return Fail(invalid_type(pair, "a tuple of size 2"));
    if (pair.size() != 2)
      return Fail("invalid length " + std::to_string(pair.size()) + ", expected a tuple of size 2");
    auto name = as_string(pair[0]);
    if (!name) return Fail(name.error());
    auto value = as_string(pair[1]);
    if (!value) return Fail(value.error());
    out.emplace_back(std::move(*name), std::move(*value));
  }
  return out;
}

Result<std::vector<std::string>> as_strings(const Json& v) {
  if (!v.is_array()) return Fail(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  for (const Json& item : v) {
    auto s = as_string(item);
    if (!s) return Fail(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

constexpr std::array<std::string_view, 12> kFields = {
    "sessionId", "transport", "url",       "headers", "command", "args",
    "env",       "cwd",       "verifyTls", "proxy",   "timeoutMs", "clientVersion"};

#define TRY(var, expr) \
  auto var = (expr);   \
  if (!var) return Fail(std::move(var).error())

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

Result<ConnectConfig> decode_connect_config(const Json& v) {
  if (!v.is_object() && !v.is_array()) return Fail(invalid_type(v, "struct ConnectConfig"));
  if (v.is_array() && v.size() > kFields.size())
    return Fail("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
  auto find = [&](std::string_view name) -> const Json* {
    if (v.is_object()) {
      auto it = v.find(name);
      return it == v.end() ? nullptr : &*it;
    }
    for (std::size_t i = 0; i < kFields.size(); ++i)
      if (kFields[i] == name) return i < v.size() ? &v[i] : nullptr;
    return nullptr;
  };
  auto need = [&](std::string_view name) -> Result<const Json*> {
    if (const Json* f = find(name)) return f;
    if (v.is_array())
      return Fail("invalid length " + std::to_string(v.size()) +
                  ", expected struct ConnectConfig with 12 elements");
    return Fail("missing field `" + std::string(name) + "`");
  };
  ConnectConfig c;
  TRY(session_id, need("sessionId"));
  TRY(session_id_v, as_string(**session_id));
  TRY(transport, need("transport"));
  TRY(transport_v, as_string(**transport));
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
  if (!(*verify)->is_boolean()) return Fail(invalid_type(**verify, "a boolean"));
  TRY(proxy, as_optional_string(find("proxy")));
  TRY(timeout, need("timeoutMs"));
  const Json& t = **timeout;
  if (t.is_number_integer() && !t.is_number_unsigned() && t.get<std::int64_t>() < 0)
    return Fail("invalid value: " + describe(t) + ", expected u64");
  if (!t.is_number_integer()) return Fail(invalid_type(t, "u64"));
  TRY(version, need("clientVersion"));
  TRY(version_v, as_string(**version));
  c.sessionId = std::move(*session_id_v);
  c.transport = std::move(*transport_v);
  c.url = std::move(*url);
  c.headers = std::move(*headers_v);
  c.command = std::move(*command);
  c.args = std::move(*args_v);
  c.env = std::move(*env_v);
  c.cwd = std::move(*cwd);
  c.verifyTls = (*verify)->get<bool>();
  c.proxy = std::move(*proxy);
  c.timeoutMs = t.get<std::uint64_t>();
  c.clientVersion = std::move(*version_v);
  return c;
}

Result<std::vector<std::string>> child_command(const ConnectConfig& config) {
  std::string given = config.command.value_or("");
  std::string_view command = http::trim_unicode_space(given);
  if (command.empty()) return Fail(std::string("Enter the command that starts the server"));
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
