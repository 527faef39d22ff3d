/*
 * Checks the masking of secrets in URLs, header values, header and parameter names, and program
 * arguments. One test walks a JSON fixture whose rows hold the inputs followed by the expected
 * result. The other keeps its own table, because an argument's masking can depend on the option
 * that stands before it.
 */
#include "lib/secret_mask.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "lib/json.hpp"

namespace zembra {
namespace {

// The table the web UI's export masking is checked against too.
Json shared_cases() {
  std::ifstream in(std::string(ZEMBRA_FIXTURES) + "/mask/cases.json");
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str());
}

TEST(SecretMask, FollowsTheSharedTable) {
  Json cases = shared_cases();
  // Looping over an empty list checks nothing and passes, so an empty url list has to stop the
  // test here.
  ASSERT_FALSE(cases["url"].empty());
  for (const Json& c : cases["url"]) EXPECT_EQ(mask_url(c[0].get<std::string>()), c[1]) << c[0];
  for (const Json& c : cases["header"])
    EXPECT_EQ(mask_header_value(c[0].get<std::string>(), c[1].get<std::string>()), c[2]) << c;
  for (const Json& c : cases["secretHeader"])
    EXPECT_EQ(is_secret_header(c[0].get<std::string>()), c[1].get<bool>()) << c[0];
  for (const Json& c : cases["secretParam"])
    EXPECT_EQ(is_secret_param(c[0].get<std::string>()), c[1].get<bool>()) << c[0];
}

TEST(SecretMask, ProgramArgumentsHideTheirSecrets) {
  struct Case {
    std::string_view option, argument, want;
  };
  // The option is the word before the argument, or empty when there is none. After "--api-key",
  // "sk-123" is hidden whole, but "--verbose" is left alone because it is an option itself and not
  // the key's value.
  const Case cases[] = {
      {"", "--token=abc", "--token=••••••••"},
      {"--api-key", "sk-123", "••••••••"},
      {"--api-key", "--verbose", "--verbose"},
      {"--port", "8080", "8080"},
      {"", "GITHUB_PERSONAL_ACCESS_TOKEN=ghp_1", "GITHUB_PERSONAL_ACCESS_TOKEN=••••••••"},
      {"--header", "Authorization: Bearer abc", "Authorization: Bearer ••••••••"},
      {"--header", "Accept: text/plain", "Accept: text/plain"},
      {"", "https://user:pw@mcp.test/sse?key=k", "https://••••••••@mcp.test/sse?key=••••••••"},
      {"", "@modelcontextprotocol/server-everything", "@modelcontextprotocol/server-everything"},
      {"", "--mode=stdio", "--mode=stdio"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mask_argument(c.argument, c.option), c.want) << c.option << " " << c.argument;
}

}  // namespace
}  // namespace zembra
