// MCP servers listening on this computer right now: a knock on common development ports (and
// the user's own), then an MCP "initialize" over HTTP, or the legacy server-sent-events
// endpoint.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "mcp/discovery.hpp"

namespace zembra::mcp {

using ProbeClock = std::chrono::steady_clock;

// The ports always probed.
extern const std::vector<std::uint16_t> kDefaultProbePorts;
// How long a whole probe takes at most, whatever the peers do: requests still running then
// are cut, and ports not reached by then are skipped.
inline constexpr std::chrono::milliseconds kProbeBudget{1500};
// How many ports are probed at the same time.
inline constexpr std::size_t kProbeWorkers = 8;
// The most one request of a probe reads, head and body together; a longer reply decides
// nothing.
inline constexpr std::size_t kMaxProbeReplyBytes = 64 * 1024;

// The default ports and `extra`, ascending, each once.
std::vector<std::uint16_t> probe_ports(const std::vector<std::uint16_t>& extra);
// The record of the MCP server on 127.0.0.1:`port`, or nothing; done by `deadline`.
std::optional<DiscoveredServer> probe_port(std::uint16_t port, ProbeClock::time_point deadline);
std::optional<DiscoveredServer> probe_port(std::uint16_t port);  // within kProbeBudget
// Exactly `ports`, kProbeWorkers at a time, all done by `deadline`; the records sorted by
// URL text.
std::vector<DiscoveredServer> probe_each(const std::vector<std::uint16_t>& ports,
                                         ProbeClock::time_point deadline);
// Every port of `probe_ports(extra)` within kProbeBudget.
std::vector<DiscoveredServer> probe_localhost(const std::vector<std::uint16_t>& extra);

}  // namespace zembra::mcp
