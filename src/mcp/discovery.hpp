// MCP servers the user already configured in other applications on this computer, and the
// record every server finder answers with.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zembra::mcp {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// One server a finder offers.
struct DiscoveredServer {
  std::string name;
  std::string source;                     // the application, "localhost" or "MCP Registry"
  std::optional<std::string> sourcePath;  // the file it was read from
  std::string transport;                  // "stdio", "http" or "sse"
  std::optional<std::string> command;
  std::vector<std::string> args;
  Pairs env;
  std::optional<std::string> cwd;
  std::optional<std::string> url;
  Pairs headers;
  std::optional<std::string> description;
  std::vector<std::string> notes;
  bool disabled = false;
};

// Every member, in order; absent values as null.
nlohmann::ordered_json to_json(const DiscoveredServer& server);

}  // namespace zembra::mcp
