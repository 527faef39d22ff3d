/*
 * Checks how a registry listing becomes discovered servers, first from JSON parsed in the test,
 * then through searches over HTTP. The search tests start a local server with a fixed list of
 * replies, put its address in an environment variable and call the search. Replies are used up in
 * order, so the sequence of calls must match the script. What the server recorded then shows which
 * paths, parameters and headers were sent.
 */
#include "mcp/finders.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "lib/json.hpp"
#include "support/scripted_server.hpp"
#include "support/servers.hpp"

namespace zembra::mcp {
namespace {

using zembra::testing::ScriptedServer;

TEST(Registry, ListedServersGiveTheirRemotesThenTheirPackages) {
  // Nine entries yield seven records: the npm package with an HTTP transport and the nuget package
  // give none. Smaller parts fall away too: the header without a name, and the argument `--n`,
  // whose value is a number and not a string. Both `registryType` and `registry_type` are read.
  Json listed = Json::parse(R"({"server": {
      "name": "io.acme/srv", "version": "1.2", "description": "Acme tools",
      "repository": {"url": "https://git.example/acme"},
      "remotes": [{"type": "streamable-http", "url": "https://acme.example/mcp",
                   "headers": [{"name": "Authorization", "value": "Bearer {token}"}, {"value": "no name"}]},
                  {"type": "sse", "url": "https://acme.example/sse"}, {"type": "stdio"}],
      "packages": [{"registryType": "npm", "identifier": "acme-srv", "version": "3",
                    "packageArguments": [{"type": "named", "name": "--port", "default": "8080"},
                                         {"type": "positional", "value": "x"}, {"type": "named", "name": "--n", "value": 5}],
                    "environmentVariables": [{"name": "ACME_KEY"}, {"name": "MODE", "default": "fast"}]},
                   {"registry_type": "pypi", "identifier": "acme", "version": "2.0"},
                   {"registryType": "oci", "identifier": "ghcr.io/acme/srv", "version": "9"},
                   {"registryType": "npm", "identifier": "plain"},
                   {"registryType": "npm", "identifier": "web", "transport": {"type": "streamable-http"}},
                   {"registryType": "nuget", "identifier": "Acme"}]}})");
  std::vector<DiscoveredServer> records = registry_records(listed);
  std::vector<std::string> got;
  // Comparing the dumped text pins the order of the keys as well as the values.
  for (const DiscoveredServer& r : records) got.push_back(to_json(r).dump());
  const std::string shared = R"("name":"io.acme/srv","source":"MCP Registry","sourcePath":null,)";
  const std::string tail = R"("description":"Acme tools","notes":["io.acme/srv 1.2","Source: https://git.example/acme"],"disabled":false})";
  // The third remote has no url, yet it is expected as an http record with a null url. Versions
  // are joined per registry: `acme-srv@3` for npm, `acme==2.0` for pypi, while the oci version 9
  // is left off the image. A variable without a default gets an empty value.
  EXPECT_EQ(got, (std::vector<std::string>{
      "{" + shared + R"("transport":"http","command":null,"args":[],"env":[],"cwd":null,"url":"https://acme.example/mcp","headers":[["Authorization","Bearer {token}"]],)" + tail,
      "{" + shared + R"("transport":"sse","command":null,"args":[],"env":[],"cwd":null,"url":"https://acme.example/sse","headers":[],)" + tail,
      "{" + shared + R"("transport":"http","command":null,"args":[],"env":[],"cwd":null,"url":null,"headers":[],)" + tail,
      "{" + shared + R"("transport":"stdio","command":"npx","args":["-y","acme-srv@3","--port","8080","x"],"env":[["ACME_KEY",""],["MODE","fast"]],"cwd":null,"url":null,"headers":[],)" + tail,
      "{" + shared + R"("transport":"stdio","command":"uvx","args":["acme==2.0"],"env":[],"cwd":null,"url":null,"headers":[],)" + tail,
      "{" + shared + R"("transport":"stdio","command":"docker","args":["run","-i","--rm","ghcr.io/acme/srv"],"env":[],"cwd":null,"url":null,"headers":[],)" + tail,
      "{" + shared + R"("transport":"stdio","command":"npx","args":["-y","plain"],"env":[],"cwd":null,"url":null,"headers":[],)" + tail,
  }));
  // Without a title the name is shown; a missing version leaves a trailing space in the note.
  auto bare = registry_records(Json::parse(R"({"name": "n", "remotes": [{"url": "u"}]})"));
  // The record sits at the top level here, without the `server` wrapper used above. The size is
  // asserted first because indexing an empty vector is undefined.
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_EQ(bare[0].name, "n");
  EXPECT_EQ(bare[0].notes, std::vector<std::string>{"n "});
  EXPECT_EQ(registry_records(Json::parse(R"({"title": "Shown", "name": "n", "remotes": [{}]})"))[0].name, "Shown");
}

class RegistrySearch : public ::testing::Test {
 protected:
  // The environment belongs to the whole process, so a value left behind would reach later tests.
  // TearDown runs even when an ASSERT ends the test early.
  void TearDown() override { ::unsetenv("ZEMBRA_MCP_REGISTRY_API"); }
  http::SendLoop loop_;
};

TEST_F(RegistrySearch, AsksForOnePageAndReadsItsCursor) {
  ScriptedServer server({{200, R"({"servers": [{"server": {"name": "a", "remotes": [{"url": "https://a"}]}}],
                                  "metadata": {"nextCursor": "c2"}})"},
                         {200, R"({"servers": []})"}, {500, "oops"}, {200, "not json"}});
  ::setenv("ZEMBRA_MCP_REGISTRY_API", server.base().c_str(), 1);
  // Outer spaces are trimmed and the inner one becomes a plus sign, giving `search=weather+tools`.
  auto page = search_registry(loop_, "  weather tools ", std::nullopt);
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ((*page)[0].size(), 1u);
  EXPECT_EQ((*page)[1], "c2");
  // A query of spaces alone sends no `search` parameter, and the cursor is percent-encoded:
  // `c2/x=` travels as `c2%2Fx%3D`.
  auto last = search_registry(loop_, "   ", "c2/x=");
  ASSERT_TRUE(last) << last.error();
  // A reply without metadata gives a null cursor, which marks the last page.
  EXPECT_EQ(last->dump(), "[[],null]");
  EXPECT_EQ(search_registry(loop_, "", std::nullopt).error(), "MCP Registry answered HTTP 500 Internal Server Error");
  EXPECT_EQ(search_registry(loop_, "", std::nullopt).error(), "error decoding response body");

  auto seen = server.seen();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/v0/servers?limit=40&version=latest&search=weather+tools");
  EXPECT_EQ(seen[1].target, "/v0/servers?limit=40&version=latest&cursor=c2%2Fx%3D");
  EXPECT_EQ(seen[0].headers["accept"], "application/json");
}

TEST_F(RegistrySearch, AnAnswerTooLargeOrTooDeepIsAnError) {
  // 9 MiB of padding passes the 8 MiB limit while the JSON stays well formed, so size alone is the
  // reason for the error.
  const std::string large = R"({"servers": [], "pad": ")" + std::string(9 << 20, 'x') + R"("})";
  // About 200 KB of brackets stays far below the size limit, so this reply gets as far as the
  // nesting check.
  const std::string deep =
      R"({"servers": [{"server": {"name": "a", "remotes": [{"url": "https://a"}], "x": )" +
      std::string(100000, '[') + std::string(100000, ']') + "}}]}";
  ScriptedServer server({{200, large}, {200, deep}});
  ::setenv("ZEMBRA_MCP_REGISTRY_API", server.base().c_str(), 1);
  EXPECT_EQ(search_registry(loop_, "", std::nullopt).error(),
            "The MCP Registry's answer is larger than 8 MiB");
  EXPECT_EQ(search_registry(loop_, "", std::nullopt).error(),
            "The MCP Registry's answer nests deeper than 512 levels");
}

TEST_F(RegistrySearch, OnlyARegistryOnThisComputerMayStandInForThePublicOne) {
  ScriptedServer server({{200, R"({"servers": []})"}});
  ::setenv("ZEMBRA_MCP_REGISTRY_API", "https://registry.example.com", 1);
  // The script holds a single reply, and the local search below needs it, so this refusal must
  // come before a request is sent.
  EXPECT_EQ(search_registry(loop_, "x", std::nullopt).error(),
            "ZEMBRA_MCP_REGISTRY_API may only name a server on this computer (http://127.0.0.1, localhost or "
            "[::1]), not https://registry.example.com");
  ::setenv("ZEMBRA_MCP_REGISTRY_API", (server.base() + "/").c_str(), 1);
  ASSERT_TRUE(search_registry(loop_, "x", std::nullopt));
  // The trailing slash added to the base does not double up in the path.
  EXPECT_EQ(server.seen().at(0).target, "/v0/servers?limit=40&version=latest&search=x");
  ::unsetenv("ZEMBRA_MCP_REGISTRY_API");
  // Only the base is read here; no search goes out to the public registry.
  EXPECT_EQ(registry_api_base().value(), "https://registry.modelcontextprotocol.io");
}

TEST_F(RegistrySearch, AnUnreachableRegistryIsOneText) {
  ::setenv("ZEMBRA_MCP_REGISTRY_API", ("http://127.0.0.1:" + std::to_string(zembra::testing::free_port())).c_str(), 1);
  auto failed = search_registry(loop_, "x", std::nullopt);
  ASSERT_FALSE(failed);
  // Just the prefix is compared, since the cause that follows it is not fixed by this test.
  EXPECT_TRUE(failed.error().starts_with("Could not reach the MCP Registry: ")) << failed.error();
}

}  // namespace
}  // namespace zembra::mcp
