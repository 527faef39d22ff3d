// The record `mcp_connect` receives, and the values a session derives from it: the program
// to start, the server URL, the checked extra headers and the proxy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/records.hpp"
#include "http/url.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace zembra::mcp {

struct ConnectConfig {
  std::string sessionId;
  std::string transport;  // "stdio", "http" or "sse"
  std::optional<std::string> url;
  http::HeaderList headers;
  std::optional<std::string> command;
  std::vector<std::string> args;
  http::HeaderList env;
  std::optional<std::string> cwd;
  bool verifyTls = true;
  std::optional<std::string> proxy;
  std::uint64_t timeoutMs = 0;
  std::string clientVersion;
};

// Decodes the record from an object (other keys ignored) or an array of the twelve values in
// order. Errors are the reader's texts: "missing field `args`", "invalid type: null, expected
// a boolean", ...
Result<ConnectConfig> decode_connect_config(const Json& value);

// The program and its arguments (argv[0] first): the trimmed command, then every argument as
// given. The program is started directly, never through a shell, so no argument is read as
// another command. Error: "Enter the command that starts the server".
Result<std::vector<std::string>> child_command(const ConnectConfig& config);

// The trimmed URL, with "http://" put in front when it holds no "://", parsed. Errors: "Enter
// the server URL", "Invalid URL: {reason}".
Result<http::Url> server_url(const ConnectConfig& config);

// The extra headers: pairs whose trimmed name is empty dropped, names trimmed and checked as
// HTTP tokens, values checked for control characters (tab allowed). Errors: "Invalid header
// name: {name}", "Invalid value for header {name}" with the name as given.
Result<http::HeaderList> checked_headers(const http::HeaderList& headers);

// The proxy every request goes through, "" for none. A value without a scheme is an http
// proxy. Error: "Invalid proxy URL: {reason}".
Result<std::string> proxy_url(const std::optional<std::string>& proxy);

}  // namespace zembra::mcp
