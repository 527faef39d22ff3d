// MCP servers the user already configured in other applications on this computer, and the
// record every server finder answers with.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/user_dirs.hpp"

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

// The current user's home folder: USERPROFILE when it is set (Windows), else HOME; the empty
// path when neither is, so that paths built on it stay relative to the working directory.
std::filesystem::path home_dir(const EnvReader& env);

// A configuration file as JSON, accepting the comments and trailing commas editors allow.
// Nothing when the file is missing, unreadable, not UTF-8, not JSON even after cleaning, or
// nested deeper than kMaxJsonDepth.
std::optional<nlohmann::json> read_lenient_json(const std::filesystem::path& path);
// The same for text already in memory.
std::optional<nlohmann::json> parse_lenient_json(std::string_view text);

// One member of a server map, or nothing when it is not an object or names neither a command
// nor a URL.
std::optional<DiscoveredServer> parse_server_entry(const std::string& name, const nlohmann::json& entry,
                                                   const std::string& source,
                                                   const std::filesystem::path& source_path);

// Appends a record for every entry of `map` (when it is an object) that parse_server_entry
// understands, in ascending key order. `map` may be null.
void read_server_map(const nlohmann::json* map, const std::string& source,
                     const std::filesystem::path& source_path, std::vector<DiscoveredServer>& out);

// What the placeholders of a desktop extension's server entry stand for.
struct ExtensionContext {
  std::filesystem::path dir;                 // the extension's folder
  std::filesystem::path home;                // the user's home folder
  nlohmann::json user_config = nullptr;      // the user's settings for it; null when none
};

// `text` with ${__dirname}, ${HOME} and ${user_config.KEY} replaced.
std::string expand_extension_placeholders(std::string text, const ExtensionContext& context);

// Every MCP server configured in the other MCP client applications of the current user, in
// scan order (sources in a fixed order, entries of one map by key). Duplicates are kept.
// Reads files only; a missing or broken file contributes nothing.
std::vector<DiscoveredServer> find_local_servers(const EnvReader& env);

}  // namespace zembra::mcp
