/*
 * Drives the GitHub and Postman calls against a local server that gives out a fixed list of
 * replies in order, then checks what was sent, what came back and which waits the retries asked
 * for. Route checks and error texts are tested first, without a server. The fixture points both
 * services at the local server through environment variables and holds the send loop, secret store
 * and recorded waits that the calls share. The number of scripted replies matters: a call that
 * sends one request more or less shifts the reply the next call gets.
 */
#include "linked/linked_services.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <thread>
#include <vector>

#include "support/scripted_server.hpp"
#include "support/servers.hpp"

namespace zembra {
namespace {

using zembra::testing::ScriptedServer;

using namespace std::chrono_literals;

// Keeps secrets in a map under the service name alone. The second argument of its methods is
// ignored, so two accounts of one service would share an entry.
class MemoryStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(std::string_view service, std::string_view) override {
    auto it = secrets.find(std::string(service));
    // A secret that was not saved is a successful read with an empty optional, not an error.
    if (it == secrets.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  Status write(std::string_view service, std::string_view, std::string_view secret) override {
    secrets[std::string(service)] = std::string(secret);
    return {};
  }
  Status erase(std::string_view service, std::string_view) override {
    secrets.erase(std::string(service));
    return {};
  }
  // Public so that a test can plant a saved key without going through write().
  std::map<std::string, std::string> secrets;
};

// Records the waits between attempts instead of waiting.
struct Waits {
  std::vector<long> ms;
  // The returned callback keeps a pointer to this object, so the Waits must outlive the call it is
  // passed to.
  Pause pause() {
    return [this](std::chrono::milliseconds w) { ms.push_back(static_cast<long>(w.count())); };
  }
};

TEST(LinkedServices, OnlyTheirOwnRoutesAreAllowed) {
  struct Case {
    const char* method;
    const char* path;
    bool allowed;
  };
  // The method counts as much as the path: "/orgs/x/repos" is open to POST but not to GET. A query
  // is left out of the match, so "contents?ref=main" passes, while "contents/" with no name after
  // the slash does not. A doubled leading slash is accepted, a missing one is not.
  for (const Case& c : {Case{"GET", "/user", true}, Case{"GET", "/users", false},
                        Case{"GET", "/repos/o/r/contents?ref=main", true}, Case{"GET", "/repos/o/r/contents/", false},
                        Case{"PUT", "/repos/o/r/contents/a/../b", false}, Case{"PUT", "/repos/o/r/contents/%2E%2e", false},
                        Case{"PUT", "/repos/o/r/contents/a/b.json", true}, Case{"POST", "/repos/o/r/contents/x", false},
                        Case{"DELETE", "/repos/o/r", false}, Case{"GET", "/orgs/x/repos", false},
                        Case{"POST", "/orgs/x/repos", true}, Case{"GET", "/repos/o/r/git/blobs/abc", true},
                        Case{"GET", "/repos/o/r/contents/http://evil", false}, Case{"GET", "user", false},
                        Case{"GET", "//user", true}})
    EXPECT_EQ(is_allowed_github_route(c.method, c.path), c.allowed) << c.method << " " << c.path;
  // A known prefix has to end at a path boundary or a query: "/me?x=1" passes, but "/mex" and
  // "/collectionsx" do not.
  for (auto [path, allowed] : {std::pair{"/mex", false}, {"/me?x=1", true}, {"/me", true},
                               {"/workspaces/abc/global-variables", true}, {"me", false}, {"/collectionsx", false}})
    EXPECT_EQ(is_allowed_postman_path(path), allowed) << path;
}

// The engine reads URLs by the browsers' rules: "\\" is "/", "." and ".." segments fold however
// they are spelled, tabs and line breaks are dropped and trailing white space is trimmed. A
// path is checked as the server will read it, so none of these reaches another route.
TEST(LinkedServices, PathsThatFoldIntoAnotherRouteAreRefused) {
  // Each spelling is tried with three methods, so that a refusal rests on the path and not on a
  // method that the route lacks. Folding "/repos/victim/repo/contents/../../repo" would give
  // "/repos/victim/repo", which is the repository itself and no longer a file in it.
  for (const char* path : {"/repos/victim/repo/contents/.%2e/.%2e/repo",
                           "/repos/victim/repo/contents/%2e./%2E./repo",
                           "/repos/victim/repo/contents/%2e%2e/%2e%2e/repo",
                           "/repos/victim/repo/contents/a\\..\\..\\..\\repo",
                           "/repos/victim/repo/contents/a%5c..%5C..%5c..%5crepo",
                           "/repos/victim/repo/contents/.\t./.\t./repo",
                           "/repos/victim/repo/contents/..%2f..%2frepo",
                           "/repos/victim/repo/contents/%2e/x",
                           "/repos/o/r/contents/x/.. ",
                           "/repos/o/r/contents/x/..\u00a0",
                           "/repos/o/r/contents/a%0d%0aX-Injected: 1",
                           "/repos/o/r/contents/a\r\nX-Injected: 1",
                           "/repos/o/r/contents/a%00b"})
    for (const char* method : {"GET", "PUT", "DELETE"})
      EXPECT_FALSE(is_allowed_github_route(method, path)) << method << " " << path;
  // The same spellings against the Postman prefixes. "/me/../../admin" starts with an allowed
  // prefix, so a plain prefix comparison would let it through although it folds to "/admin".
  for (const char* path : {"/me/../../admin", "/me/.%2e/admin", "/me/%2E%2E/admin",
                           "/me/..\\..\\admin", "/me/%2e%2e%5c%2e%2e%5cadmin",
                           "/me/.\t./.\t./admin", "/me/x/.. ", "/collections/./../admin",
                           "/me\r\nX-Injected: 1"})
    EXPECT_FALSE(is_allowed_postman_path(path)) << path;

  // Dots inside a name, encoded names and queries are still theirs.
  for (const char* path : {"/repos/o/r/contents/a..b/.github/x.json",
                           "/repos/o/r/contents/%20a%2Eb",
                           "/repos/o/r/contents/dir/file?ref=../../main"})
    EXPECT_TRUE(is_allowed_github_route("PUT", path)) << path;
  for (const char* path : {"/collections/c-1?access_key=..", "/workspaces/w.1/global-variables"})
    EXPECT_TRUE(is_allowed_postman_path(path)) << path;
}

TEST(LinkedServices, PostmanErrorTexts) {
  // The text inside the error object is trimmed before it is added to the sentence.
  EXPECT_EQ(postman_error_message(403, Json::parse(R"({"error": {"message": " Forbidden scope "}})"), std::nullopt),
            "The API key can\u2019t read this: Forbidden scope");
  EXPECT_EQ(postman_error_message(403, nullptr, std::nullopt), "The API key can\u2019t read this.");
  EXPECT_EQ(postman_error_message(429, nullptr, "20"), "Postman\u2019s rate limit was reached. Try again in 20 seconds.");
  EXPECT_EQ(postman_error_message(429, nullptr, std::nullopt), "Postman\u2019s rate limit was reached. Try again in a minute.");
  // An empty detail is passed over and the title is used instead.
  EXPECT_EQ(postman_error_message(400, Json::parse(R"({"detail": "", "title": "Bad"})"), std::nullopt), "Postman answered HTTP 400: Bad");
  EXPECT_EQ(postman_error_message(503, Json::parse(R"({"message": "down"})"), std::nullopt),
            "Postman had a server error (HTTP 503): down, three times in a row. This is on Postman\u2019s side; try again in a few minutes.");
}

// Base for the tests that send requests. The members are made anew for each test, so saved secrets
// and recorded waits don't carry over, but the environment variables belong to the whole process
// and need clearing.
class Services : public ::testing::Test {
 protected:
  // The GitHub address gets an extra "/api" path, so the tests can see that a path in the base
  // address is kept in front of the route.
  void use(const ScriptedServer& server) {
    ::setenv("ZEMBRA_POSTMAN_API", server.base().c_str(), 1);
    ::setenv("ZEMBRA_GITHUB_API", (server.base() + "/api").c_str(), 1);
  }
  // Runs after a failed ASSERT too, so a later test does not inherit the address of a server that
  // is gone.
  void TearDown() override {
    ::unsetenv("ZEMBRA_POSTMAN_API");
    ::unsetenv("ZEMBRA_GITHUB_API");
  }
  http::SendLoop loop_;
  MemoryStore store_;
  Waits waits_;
};

TEST_F(Services, PostmanRetriesServerErrorsAndUsesTheSavedKey) {
  // Two server errors and then a success use up the three attempts that a read gets. The second
  // body is not JSON, which must not stop the retrying.
  ScriptedServer server({{503, "{}"}, {503, "not json"}, {200, R"({"user": {"fullName": "Ada"}})"}});
  use(server);
  store_.secrets["com.kestrov.zembra.postman"] = "PMAK-saved";
  // A typed key of blanks counts as no key, so the saved one is taken from the store and shows up
  // in the x-api-key header below.
  auto reply = postman_get(loop_, "/me", "   ", true, store_, waits_.pause());
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["user"]["fullName"], "Ada");
  // Three attempts have two gaps between them, and the wait doubles from 600 to 1200 ms.
  EXPECT_EQ(waits_.ms, (std::vector<long>{600, 1200}));
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].target, "/me");
  EXPECT_EQ(seen[0].headers["x-api-key"], "PMAK-saved");
  EXPECT_EQ(seen[0].headers["accept"], "application/json");
  EXPECT_EQ(seen[0].headers["user-agent"], "Zembra/0.1.0");
}

TEST_F(Services, PostmanErrorsAreTheUsersTexts) {
  // The first two calls below are refused before sending and use no reply. The "/workspaces" call
  // takes the three 503 replies, the next call takes the 429 and the last one takes the page that
  // is not JSON: 3 + 1 + 1 = 5 requests.
  ScriptedServer server({{503, R"({"detail": "first"})"}, {503, "{}"}, {503, R"({"detail": "last"})"},
                         {429, "", {{"Retry-After", "20"}}}, {200, "<html>"}});
  use(server);
  EXPECT_EQ(postman_get(loop_, "/mex", "k", true, store_).error(), "Not a Postman import endpoint: /mex");
  EXPECT_EQ(postman_get(loop_, "/me", std::nullopt, true, store_).error(), "Enter your Postman API key");
  // The message quotes the last of the three answers, so "last" appears and "first" does not.
  EXPECT_EQ(postman_get(loop_, "/workspaces", "k", true, store_, waits_.pause()).error(),
            "Postman had a server error (HTTP 503): last, three times in a row. This is on Postman\u2019s side; "
            "try again in a few minutes.");
  // A rate limit is reported at once. A retry would use up the HTML reply meant for the next call.
  EXPECT_EQ(postman_get(loop_, "/me", "k", true, store_, waits_.pause()).error(),
            "Postman\u2019s rate limit was reached. Try again in 20 seconds.");
  EXPECT_EQ(postman_get(loop_, "/me", "k", true, store_, waits_.pause()), Json(nullptr)) << "a reply that is not JSON is null";
  EXPECT_EQ(server.seen().size(), 5u) << "refused paths and missing keys send nothing";
}

TEST_F(Services, GithubRetriesOnlyReadsAndAnswersEveryStatus) {
  // The first three 502 replies go to one GET, the fourth to a PUT, and the 404 and the 201 to the
  // calls after it, which makes the six requests counted below.
  ScriptedServer server({{502, "{}"}, {502, "{}"}, {502, R"({"m": 3})"}, {502, "{}"}, {404, R"({"message": "Not Found"})"},
                         {201, R"({"content": {}})"}});
  use(server);
  // The lower-case method is sent as GET, and the blanks around the token are dropped before it
  // goes into the authorization header.
  auto got = github_request(loop_, "get", "/repos/o/r", nullptr, " ghp_arg ", true, store_, waits_.pause());
  ASSERT_TRUE(got) << got.error();
  // An HTTP error is still a successful result for GitHub: the caller gets the status and the body
  // and decides for itself. After three tries the body is that of the third reply.
  EXPECT_EQ(got->dump(), R"({"status":502,"body":{"m":3}})");
  EXPECT_EQ(waits_.ms, (std::vector<long>{600, 1200}));
  EXPECT_EQ(github_request(loop_, "PUT", "/repos/o/r/contents/a.json", Json::parse(R"({"x": 1})"), "t", true, store_, waits_.pause())->at("status"), 502)
      << "a write is not tried again";
  // No pause is passed here or in the next call, and neither reply leads to another attempt.
  EXPECT_EQ(github_request(loop_, "GET", "/user", nullptr, "t", true, store_)->dump(), R"({"status":404,"body":{"message":"Not Found"}})");
  EXPECT_EQ(github_request(loop_, "PUT", "/repos/o/r/contents/b", Json::parse(R"({"message": "m"})"), "t", true, store_)->at("status"), 201);

  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/api/repos/o/r");
  EXPECT_EQ(seen[0].headers["authorization"], "Bearer ghp_arg");
  EXPECT_EQ(seen[0].headers["accept"], "application/vnd.github+json");
  EXPECT_EQ(seen[0].headers["x-github-api-version"], "2022-11-28");
  EXPECT_FALSE(seen[0].headers.contains("content-type")) << "a null body sends no body";
  // The last request is the PUT with a JSON body, and a content type comes with it.
  EXPECT_EQ(seen[5].headers["content-type"], "application/json");
  EXPECT_EQ(seen[5].body, R"({"message":"m"})");
  EXPECT_EQ(github_request(loop_, "GET", "/users", nullptr, "t", true, store_).error(), "Not a Zembra GitHub endpoint: GET /users");
  EXPECT_EQ(github_request(loop_, "GET", "/user", nullptr, std::nullopt, true, store_).error(), "Enter a GitHub access token");
}

TEST_F(Services, RefusedPathsSendNothingAndReadNoSecret) {
  // One reply is scripted although none should be used. A request that slipped through would be
  // answered and then show up in seen().
  ScriptedServer server({{200, "{}"}});
  use(server);
  // Nothing saved: a path that got past the check would ask for the key or token first.
  for (const char* path : {"/repos/victim/repo/contents/.%2e/.%2e/repo",
                           "/repos/victim/repo/contents/%2e./%2e./repo",
                           "/repos/victim/repo/contents/a\\..\\..\\..\\repo",
                           "/repos/victim/repo/contents/.\t./.\t./repo"})
    EXPECT_EQ(github_request(loop_, "DELETE", path, nullptr, std::nullopt, true, store_).error(),
              "Not a Zembra GitHub endpoint: DELETE " + std::string(path));
  // The same holds for Postman: the error names the path and not the missing key, so the path is
  // checked before a key is looked for.
  for (const char* path : {"/me/../../admin", "/me/.%2e/admin", "/me/..\\..\\admin"})
    EXPECT_EQ(postman_get(loop_, path, std::nullopt, true, store_).error(),
              "Not a Postman import endpoint: " + std::string(path));
  EXPECT_TRUE(server.seen().empty());
}

// Two ports are two origins: a redirect from the API to another one ends the call there, so
// the key never travels; a redirect on the API's own origin is still followed.
TEST_F(Services, RedirectsToAnotherOriginAreNotFollowed) {
  // Holds one reply for each of the two redirected calls, so a redirect that was followed would
  // succeed and be noticed.
  ScriptedServer elsewhere({{200, R"({"stolen": true})"}, {200, R"({"stolen": true})"}});
  // The first two calls stop at the 302 and the 307. The third follows the 301 within the same
  // origin and takes the 200, so three calls make four requests.
  ScriptedServer api({{302, "", {{"Location", elsewhere.base() + "/collect"}}},
                      {307, "", {{"Location", elsewhere.base() + "/collect"}}},
                      {301, "", {{"Location", "/me/moved"}}},
                      {200, R"({"user": {"id": 1}})"}});
  use(api);
  auto pm = postman_get(loop_, "/me", "PMAK-secret", true, store_, waits_.pause());
  ASSERT_FALSE(pm) << "followed to the other origin: " << pm->dump();
  // Postman turns the unfollowed redirect into an error, while GitHub below hands its status back
  // like that of another answer.
  EXPECT_EQ(pm.error(), "Postman answered HTTP 302");
  auto gh = github_request(loop_, "GET", "/user", nullptr, "ghp_secret", true, store_, waits_.pause());
  ASSERT_TRUE(gh) << gh.error();
  EXPECT_EQ(gh->at("status"), 307);
  EXPECT_EQ(elsewhere.seen().size(), 0u) << "the other origin was sent a request";

  auto same = postman_get(loop_, "/me", "PMAK-secret", true, store_, waits_.pause());
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ((*same)["user"]["id"], 1);
  auto seen = api.seen();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[3].target, "/me/moved");
  // The followed request must still carry the key, since it stays with the server the key was
  // meant for.
  EXPECT_EQ(seen[3].headers["x-api-key"], "PMAK-secret");
}

TEST_F(Services, AnswersNestedTooDeepAreRefused) {
  // A well-formed document, so that it is the depth that gets it refused and not a syntax error.
  const std::string deep =
      R"({"user": )" + std::string(100000, '[') + std::string(100000, ']') + "}";
  // Each service takes one deep reply. If a refusal were retried, the calls after it would get the
  // wrong replies. The third has 500 arrays inside one object, 501 levels, which is within the
  // limit of 512.
  ScriptedServer server({{200, deep},
                         {200, deep},
                         {200, R"({"a": )" + std::string(500, '[') + std::string(500, ']') + "}"}});
  use(server);
  auto postman = postman_get(loop_, "/me", "k", true, store_, waits_.pause());
  ASSERT_FALSE(postman);
  EXPECT_EQ(postman.error(), "Postman\u2019s answer nests deeper than 512 levels");
  auto github = github_request(loop_, "GET", "/user", nullptr, "t", true, store_, waits_.pause());
  ASSERT_FALSE(github);
  EXPECT_EQ(github.error(), "GitHub\u2019s answer nests deeper than 512 levels");
  EXPECT_TRUE(github_request(loop_, "GET", "/user", nullptr, "t", true, store_, waits_.pause()))
      << "500 levels are fine";
}

TEST_F(Services, OnlyServersOnThisComputerMayStandInForTheServices) {
  ScriptedServer server({{200, R"({"user": {}})"}, {200, R"({"login": "ada"})"}});
  store_.secrets["com.kestrov.zembra.postman"] = "PMAK-saved";
  // Takes the text after the last colon of the base address. With the live port, an address that
  // was let through and led to this server would leave a trace in seen().
  std::string port = server.base().substr(server.base().rfind(':') + 1);
  // Every one of these would take the saved key somewhere else.
  for (const std::string& elsewhere : std::vector<std::string>{"https://example.com", "http://localhost.example.com:" + port,
                                "http://127.0.0.1:" + port + "@example.com", "http://127.0.0.2:" + port,
                                "http://user@127.0.0.1:" + port, "ftp://127.0.0.1:" + port,
                                "http://[::2]:" + port, server.base() + "/?x=1", "127.0.0.1:" + port}) {
    // Names the address in a failure message, since the same two checks run for each of them.
    SCOPED_TRACE(elsewhere);
    ::setenv("ZEMBRA_POSTMAN_API", elsewhere.c_str(), 1);
    ::setenv("ZEMBRA_GITHUB_API", elsewhere.c_str(), 1);
    // No key is typed, so the saved one would be used if the address were accepted. The address
    // has to be refused before that key can be sent with a request.
    EXPECT_EQ(postman_get(loop_, "/me", std::nullopt, true, store_, waits_.pause()).error(),
              "ZEMBRA_POSTMAN_API may only name a server on this computer (http://127.0.0.1, localhost or "
              "[::1]), not " + elsewhere);
    EXPECT_EQ(github_request(loop_, "GET", "/user", nullptr, "ghp-typed", true, store_, waits_.pause()).error(),
              "ZEMBRA_GITHUB_API may only name a server on this computer (http://127.0.0.1, localhost or "
              "[::1]), not " + elsewhere);
  }
  EXPECT_TRUE(server.seen().empty());
  // Loopback in its spellings still works; a path is kept and a trailing slash dropped.
  ::setenv("ZEMBRA_POSTMAN_API", ("http://localhost:" + port + "/").c_str(), 1);
  // The base ends in a slash and the path begins with one. The server must see "/me" and not
  // "//me".
  EXPECT_TRUE(postman_get(loop_, "/me", std::nullopt, true, store_, waits_.pause()));
  ::setenv("ZEMBRA_GITHUB_API", (server.base() + "/api/").c_str(), 1);
  // Here the base has a path of its own as well, so "/api/" and "/user" have to join into
  // "/api/user".
  EXPECT_TRUE(github_request(loop_, "GET", "/user", nullptr, "ghp-typed", true, store_, waits_.pause()));
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/me");
  EXPECT_EQ(seen[1].target, "/api/user");
  // Unset or empty: the public services.
  ::setenv("ZEMBRA_GITHUB_API", "", 1);
  ::unsetenv("ZEMBRA_POSTMAN_API");
  // GitHub's variable is empty and Postman's is unset, and both lead to the default address.
  EXPECT_EQ(github_api_base().value(), "https://api.github.com");
  EXPECT_EQ(postman_api_base().value(), "https://api.getpostman.com");
}

TEST_F(Services, TransportFailuresHaveTheirOwnTexts) {
  // The final true makes the server break off in the middle of the body, after the status of 200
  // has been sent.
  ScriptedServer server({{200, "{\"partial", {}, true}});
  use(server);
  auto cut = github_request(loop_, "GET", "/user", nullptr, "t", true, store_, waits_.pause());
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().starts_with("GitHub stopped answering part-way: ")) << cut.error();
  EXPECT_TRUE(waits_.ms.empty()) << "a body that broke off is not tried again";

  // Nothing listens: a read is tried three times, a write once.
  int port = zembra::testing::free_port();
  ::setenv("ZEMBRA_GITHUB_API", ("http://127.0.0.1:" + std::to_string(port)).c_str(), 1);
  auto refused = github_request(loop_, "GET", "/user", nullptr, "t", true, store_, waits_.pause());
  EXPECT_TRUE(refused.error().starts_with("Could not reach GitHub: ")) << refused.error();
  EXPECT_EQ(waits_.ms, (std::vector<long>{600, 1200}));
  // The waits add up over the calls of a test, so the two from the read are cleared before the
  // write is checked.
  waits_.ms.clear();
  // The server may have carried out a write whose answer was lost, so a failed DELETE is reported
  // without a second attempt.
  EXPECT_FALSE(github_request(loop_, "DELETE", "/repos/o/r/contents/x", nullptr, "t", true, store_, waits_.pause()));
  EXPECT_TRUE(waits_.ms.empty());
}

}  // namespace
}  // namespace zembra
