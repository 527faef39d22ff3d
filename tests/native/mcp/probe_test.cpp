#include "mcp/probe.hpp"

#include <gtest/gtest.h>

#include "support/scripted_server.hpp"
#include "support/servers.hpp"

namespace zembra::mcp {
namespace {

using zembra::testing::ScriptedServer;

std::uint16_t port_of(const ScriptedServer& server) {
  return static_cast<std::uint16_t>(std::stoi(server.base().substr(server.base().rfind(':') + 1)));
}

TEST(Probe, KnocksOnTheDefaultPortsAndTheUsersOnce) {
  std::vector<std::uint16_t> ports = probe_ports({3000, 4321});
  EXPECT_EQ(ports.size(), 20u);
  EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end()));
  EXPECT_EQ(std::count(ports.begin(), ports.end(), 3000), 1);
  EXPECT_FALSE(probe_port(static_cast<std::uint16_t>(zembra::testing::free_port()))) << "a closed port gives nothing";
}

TEST(Probe, FindsAStreamableServerAndEndsItsSession) {
  const std::string result =
      R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18","serverInfo":{"name":"weather","version":"1.4","title":"Weather"}}})";
  ScriptedServer server({{404, "no"}, {200, result, {{"Content-Type", "application/json"}, {"Mcp-Session-Id", "s-42"}}}, {204, ""}});
  std::uint16_t port = port_of(server);
  auto found = probe_port(port);
  ASSERT_TRUE(found);
  EXPECT_EQ(to_json(*found).dump(),
            R"({"name":"Weather","source":"localhost","sourcePath":null,"transport":"http","command":null,"args":[],"env":[],"cwd":null,"url":"http://localhost:)" +
                std::to_string(port) + R"(/","headers":[],"description":null,"notes":["Running now · weather 1.4"],"disabled":false})");
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method + " " + seen[0].target, "POST /mcp");
  EXPECT_EQ(seen[0].headers["accept"], "application/json, text/event-stream");
  EXPECT_EQ(seen[0].body, R"j({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},"clientInfo":{"name":"Zembra (discovery)","version":"0"},"protocolVersion":"2025-06-18"}})j");
  EXPECT_FALSE(seen[0].headers.contains("user-agent"));
  EXPECT_EQ(seen[2].method + " " + seen[2].target, "DELETE /");
  EXPECT_EQ(seen[2].headers["mcp-session-id"], "s-42");
}

TEST(Probe, AServerThatWantsCredentialsIsOfferedAsSuch) {
  ScriptedServer server({{401, "{}"}});
  std::uint16_t port = port_of(server);
  auto found = probe_port(port);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "localhost:" + std::to_string(port));
  EXPECT_EQ(found->notes, std::vector<std::string>{"Answered HTTP 401 Unauthorized: needs credentials"});
  EXPECT_EQ(server.seen().size(), 1u) << "\"/\" and \"/sse\" are not tried";
}

TEST(Probe, TheFirstDataLineDecidesAndALegacyServerIsFoundByItsEndpoint) {
  std::string stream = "event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/x\"}\n\n"
                       "data: {\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"serverInfo\":{}}}\n\n";
  ScriptedServer server({{200, stream, {{"Content-Type", "text/event-stream"}}},
                         {404, ""},
                         {200, "event: endpoint\ndata: /messages?session=1\n\n", {{"Content-Type", "text/event-stream"}}}});
  std::uint16_t port = port_of(server);
  auto found = probe_port(port);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->transport, "sse");
  EXPECT_EQ(found->url, "http://localhost:" + std::to_string(port) + "/sse");
  EXPECT_EQ(found->notes, std::vector<std::string>{"Running now · legacy HTTP+SSE transport"});
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].method + " " + seen[2].target, "GET /sse");
  EXPECT_EQ(seen[2].headers["accept"], "text/event-stream");
}

}  // namespace
}  // namespace zembra::mcp
