/*
 * Checks how a connection record is decoded from JSON and how its parts are then prepared for use:
 * the server URL, the command line, the headers and the proxy. Decoding looks at types and
 * required fields, and the error texts for a bad record are compared in full. Blank or malformed
 * values inside a well-typed record pass the decoder and are caught by the later helpers, each of
 * which returns a value or an error text.
 */
#include "mcp/connect_config.hpp"

#include <gtest/gtest.h>

namespace zembra::mcp {
namespace {

// A record that decodes as it stands. The tests change or remove one part at a time, so an error
// can be traced to that part.
Json full_config() {
  return Json::parse(R"({"sessionId":"t1","transport":"stdio","url":null,"headers":[],
    "command":"node","args":["a b"],"env":[],"cwd":null,"verifyTls":true,"proxy":null,
    "timeoutMs":0,"clientVersion":"1.0"})");
}

TEST(ConnectConfig, RequiredFieldsAndTypesAreChecked) {
  struct Case {
    std::string_view change;  // members replacing those of the full record
    std::string want;         // "" when it decodes
  };
  // The empty change shows that the base record itself is accepted. The next row shows that four
  // fields may be null and that an unknown member is ignored, whereas null for headers is an
  // error.
  const Case cases[] = {
      {R"({})", ""},
      {R"({"url":null,"command":null,"cwd":null,"proxy":null,"extra":1})", ""},
      {R"({"headers":null})", "invalid type: null, expected a sequence"},
      {R"({"timeoutMs":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"timeoutMs":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"verifyTls":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"headers":[["a"]]})", "invalid length 1, expected a tuple of size 2"},
      {R"({"args":[1]})", "invalid type: integer `1`, expected a string"},
  };
  for (const Case& c : cases) {
    Json v = full_config();
    Json change = Json::parse(c.change);
    // Replaces whole members and does not merge inside them, so a headers value in the change
    // takes the place of the full list.
    for (auto& [key, value] : change.items()) v[key] = value;
    auto got = decode_connect_config(v);
    EXPECT_EQ(got ? std::string() : got.error(), c.want) << c.change;
  }
  // A field the transport does not use is still required.
  for (std::string_view field : {"headers", "args", "env", "verifyTls", "timeoutMs", "clientVersion"}) {
    Json v = full_config();
    v.erase(std::string(field));
    auto got = decode_connect_config(v);
    ASSERT_FALSE(got) << field;
    EXPECT_EQ(got.error(), "missing field `" + std::string(field) + "`");
  }
}

TEST(ConnectConfig, AnArrayOfTheTwelveValuesInOrderIsTheSameRecord) {
  // The values stand in the order of the members in full_config(): sessionId first, clientVersion
  // twelfth.
  Json v = Json::parse(R"(["t1","http"," 127.0.0.1:9/mcp ",[["X-A","1"]],null,[],[],null,false," ",7,"2"])");
  auto c = decode_connect_config(v);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->transport, "http");
  EXPECT_EQ(c->timeoutMs, 7u);
  EXPECT_FALSE(c->verifyTls);
  auto url = server_url(*c);
  ASSERT_TRUE(url) << url.error();
  // The blanks around the address are trimmed and the missing scheme becomes http.
  EXPECT_EQ(url->href(), "http://127.0.0.1:9/mcp");
  EXPECT_EQ(proxy_url(c->proxy).value(), "");
  // Index 11 is the last value. With eleven left the array is refused, so a short one is not
  // filled up with defaults.
  v.erase(11);
  EXPECT_FALSE(decode_connect_config(v));
}

TEST(ConnectConfig, TheProgramAndItsArgumentsStaySeparateWords) {
  ConnectConfig c;
  c.command = "  npx ";
  c.args = {"-y", "pkg; rm -rf ~", " spaced "};
  // The command is trimmed, but the arguments are passed on as they are. "pkg; rm -rf ~" stays one
  // word and is not split at its blanks or its semicolon.
  EXPECT_EQ(child_command(c).value(), (std::vector<std::string>{"npx", "-y", "pkg; rm -rf ~", " spaced "}));
  c.command = "   ";
  EXPECT_EQ(child_command(c).error(), "Enter the command that starts the server");
}

TEST(ConnectConfig, HeadersUrlsAndProxiesAreChecked) {
  // Names are trimmed and a blank name drops its pair. Repeated names stay in their order, and
  // values may hold a tab or text outside ASCII, but no line break.
  auto headers = checked_headers({{" X-A ", "1"}, {"  ", "dropped"}, {"X-A", "2\tb"}, {"Auth", "é"}});
  ASSERT_TRUE(headers) << headers.error();
  EXPECT_EQ(*headers, (http::HeaderList{{"X-A", "1"}, {"X-A", "2\tb"}, {"Auth", "é"}}));
  EXPECT_EQ(checked_headers({{"X-A", "a\nb"}}).error(), "Invalid value for header X-A");
  EXPECT_EQ(checked_headers({{"X A", "1"}}).error(), "Invalid header name: X A");

  ConnectConfig c;
  c.url = "  ";
  EXPECT_EQ(server_url(c).error(), "Enter the server URL");
  // The bracket of the IPv6 address is not closed, so the URL can't be parsed.
  c.url = "http://[::1";
  EXPECT_TRUE(server_url(c).error().starts_with("Invalid URL: ")) << server_url(c).error();

  struct Case {
    std::optional<std::string> proxy;
    std::string want;
  };
  const Case proxies[] = {{std::nullopt, ""},
                          {"   ", ""},
                          {"127.0.0.1:3128", "http://127.0.0.1:3128"},
                          {"socks5h://127.0.0.1:1080", "socks5h://127.0.0.1:1080"},
                          {"ftp://127.0.0.1", "Invalid proxy URL: unsupported proxy scheme ftp"}};
  for (const Case& p : proxies) {
    auto got = proxy_url(p.proxy);
    // The wanted text is either the proxy or the error, so one column serves both outcomes. No
    // proxy and a blank one both give an empty string.
    EXPECT_EQ(got ? *got : got.error(), p.want) << p.proxy.value_or("(none)");
  }
}

}  // namespace
}  // namespace zembra::mcp
