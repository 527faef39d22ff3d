// MCP servers listening on this computer right now: a knock on common development ports (and
// the user's own), then an MCP "initialize" over HTTP, or the legacy server-sent-events
// endpoint.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "mcp/discovery.hpp"

namespace zembra::mcp {

// The ports always probed.
extern const std::vector<std::uint16_t> kDefaultProbePorts;
// The default ports and `extra`, ascending, each once.
std::vector<std::uint16_t> probe_ports(const std::vector<std::uint16_t>& extra);
// The record of the MCP server on 127.0.0.1:`port`, or nothing.
std::optional<DiscoveredServer> probe_port(std::uint16_t port);
// Every port of `probe_ports(extra)` probed at once; the records sorted by URL text.
std::vector<DiscoveredServer> probe_localhost(const std::vector<std::uint16_t>& extra);

}  // namespace zembra::mcp
