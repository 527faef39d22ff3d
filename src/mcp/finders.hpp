// MCP servers found in the public MCP Registry.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "http/send_loop.hpp"
#include "lib/result.hpp"
#include "mcp/discovery.hpp"

namespace zembra::mcp {

// ZEMBRA_MCP_REGISTRY_API when set (tests point it at a server on this computer; no other is
// accepted), else the public registry.
Result<std::string> registry_api_base();
// One page of the registry's server list for `query`: [records, next cursor or null]. An
// answer larger than a few MiB, or nested deeper than kMaxJsonDepth, is an error.
Result<nlohmann::ordered_json> search_registry(http::SendLoop& loop, std::string_view query, const std::optional<std::string>& cursor);
// The records one listed server gives: its remotes, then its installable packages.
std::vector<DiscoveredServer> registry_records(const nlohmann::json& listed);

}  // namespace zembra::mcp
