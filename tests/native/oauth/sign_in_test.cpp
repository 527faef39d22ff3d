#include "oauth/sign_in.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <regex>
#include <string>
#include <thread>

#include "support/fake_shell.hpp"

namespace zembra {
namespace {

using namespace std::chrono_literals;

http::Url url(std::string_view text) {
  auto u = http::parse_url(text);
  EXPECT_TRUE(u) << text;
  return u ? *u : http::Url{};
}

TEST(SignIn, RedirectUriMatchesByOriginAndPathOnly) {
  struct Case {
    const char* redirect;
    const char* target;
    bool match;
  };
  const Case cases[] = {
      {"http://localhost:80/cb/", "http://localhost/cb?code=x", true},
      {"http://localhost:80/cb/", "http://localhost/CB", false},
      {"http://localhost:80/cb/", "https://localhost/cb", false},
      {"https://LOCALHOST/cb", "https://localhost:443/cb//#access_token=t", true},
      {"https://app.test", "https://app.test/", true},
      {"https://app.test/cb", "https://app.test:8443/cb", false},
      {"https://app.test/cb", "https://other.test/cb", false},
      {"https://app.test/cb", "https://app.test/cb/more", false},
      {"myapp:/callback", "myapp:/callback?code=1", true},
      {"myapp:/callback", "otherapp:/callback", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(matches_redirect_uri(url(c.redirect), url(c.target)), c.match)
        << c.redirect << " / " << c.target;
}

TEST(SignIn, TheAddressBarShowsTheOriginApartFromTheRest) {
  struct Case {
    const char* uri;
    const char* origin;
    const char* rest;
  };
  const Case cases[] = {
      {"https://Accounts.Example.test/o/oauth2/auth?client_id=a&state=s#f",
       "https://accounts.example.test", "/o/oauth2/auth?client_id=a&state=s#f"},
      {"http://127.0.0.1:8080/login", "http://127.0.0.1:8080", "/login"},
      {"https://login.test:443", "https://login.test", "/"},
      // What stands before "@" is a user name, not the host the password goes to.
      {"https://bank.test@evil.test/login", "https://evil.test", "/login"},
      {"https://user:pw@[::1]:8443/x", "https://[::1]:8443", "/x"},
      {"https://xn--bcher-kva.test/", "https://xn--bcher-kva.test", "/"},
      {"https://bücher.test/", "https://xn--bcher-kva.test", "/"},
      // No host to show apart.
      {"about:blank", "", "about:blank"},
      {"data:text/html,<p>hi", "", "data:text/html,<p>hi"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SignInAddress a = sign_in_address(c.uri);
    EXPECT_EQ(a.origin, c.origin) << c.uri;
    EXPECT_EQ(a.rest, c.rest) << c.uri;
  }
}

// The window's content blocker stops exactly the loads that would reach the redirect URI. Its
// URL filter is a regular expression; ECMAScript's rules (std::regex) are the ones WebKit reads.
TEST(SignIn, TheBlockerStopsTheRedirectUriAndNothingElse) {
  struct Case {
    const char* redirect;
    const char* target;
    bool blocked;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8123/cb", "http://127.0.0.1:8123/cb", true},
      {"http://127.0.0.1:8123/cb", "http://127.0.0.1:8123/cb//?code=1&state=s", true},
      {"http://127.0.0.1:8123/cb", "http://127.0.0.1:8123/cb#access_token=t", true},
      {"http://127.0.0.1:8123/cb", "http://who:pw@127.0.0.1:8123/cb?code=1", true},
      {"http://127.0.0.1:8123/cb", "http://127.0.0.1:8123/cbx", false},
      {"http://127.0.0.1:8123/cb", "http://127.0.0.1:8123/CB", false},
      {"http://127.0.0.1:8123/cb", "http://127.0.0.1:8123/cb/more", false},
      {"http://127.0.0.1:812/cb", "http://127.0.0.1:8123/cb", false},
      {"http://127.0.0.1:8123/cb", "https://127.0.0.1:8123/cb", false},
      {"http://127.0.0.1:8123/cb", "http://127.0.0.1:8123@evil.test/cb", false},
      {"http://127.0.0.1:8123/cb", "http://evil.test/?next=http://127.0.0.1:8123/cb", false},
      {"https://app.test", "https://app.test/?code=1", true},
      {"https://app.test", "https://app.test:8443/", false},
      {"https://app.test", "https://app.test/x", false},
      {"https://app.test", "https://appxtest/?code=1", false},
      {"https://app.test/a+b(1)/", "https://app.test/a+b(1)?code=1", true},
      {"https://app.test/a+b(1)/", "https://app.test/aab(1)?code=1", false},
      {"http://[::1]:9/cb", "http://[::1]:9/cb?code=1", true},
      {"myapp:/callback", "myapp:/callback?code=1", true},
      {"myapp:/callback", "otherapp:/callback?code=1", false},
  };
  for (const Case& c : cases) {
    http::Url redirect = url(c.redirect);
    Json rules = Json::parse(redirect_blocking_rules(redirect));
    ASSERT_EQ(rules.size(), 1u) << rules.dump();
    EXPECT_EQ(rules[0]["action"], (Json{{"type", "block"}}));
    EXPECT_EQ(rules[0]["trigger"]["url-filter-is-case-sensitive"], true);
    std::regex filter(rules[0]["trigger"]["url-filter"].get<std::string>());
    EXPECT_EQ(std::regex_search(c.target, filter), c.blocked) << c.redirect << " / " << c.target;
    EXPECT_EQ(matches_redirect_uri(redirect, url(c.target)), c.blocked)
        << c.redirect << " / " << c.target;
  }
}

TEST(SignIn, TheFirstResultWins) {
  std::vector<Result<std::string>> results;
  {
    SignInSlot slot([&](Result<std::string> r) { results.push_back(std::move(r)); });
    slot.deliver(std::string("http://localhost/cb?code=1"));
    slot.deliver(std::unexpected(std::string("Sign-in window was closed")));
  }
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], "http://localhost/cb?code=1");
}

TEST(SignIn, ASlotDroppedWithoutAResultSaysTheSignInWasInterrupted) {
  std::vector<Result<std::string>> results;
  { SignInSlot slot([&](Result<std::string> r) { results.push_back(std::move(r)); }); }
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].error(), "Sign-in was interrupted");
}

class SignInWindow : public ::testing::Test {
 protected:
  // Starts a sign-in on the UI loop, as the command does, and waits until that has run.
  std::future<Result<std::string>> start(std::string auth_url, std::string redirect_uri,
                                         std::int64_t ms = 1700000000000) {
    auto result = std::make_shared<std::promise<Result<std::string>>>();
    std::future<Result<std::string>> job = result->get_future();
    shell_.post([=, this] {
      authorize_in_window(shell_, auth_url, redirect_uri, ms,
                          [result](Result<std::string> r) { result->set_value(std::move(r)); });
    });
    EXPECT_TRUE(shell_.drain());
    return job;
  }
  // Runs a sign-in on the UI loop and returns its result when it has one at once.
  Result<std::string> run_now(std::string auth_url, std::string redirect_uri, std::int64_t ms) {
    auto job = start(std::move(auth_url), std::move(redirect_uri), ms);
    if (job.wait_for(0s) != std::future_status::ready)
      return std::unexpected(std::string("(no result at once)"));
    return job.get();
  }
  // The label of the sign-in window opened last.
  std::string last_label() {
    std::string label;
    for (const auto& c : shell_.calls())
      if (c.op == "open_sign_in_window") label = c.label;
    return label;
  }
  FakeShell shell_;
};

TEST_F(SignInWindow, CatchesTheRedirectWithoutLoadingItThenDestroysTheWindow) {
  auto job = start("HTTPS://id.test/authorize?client_id=a b", "http://localhost:80/cb/");
  std::string label = last_label();
  ASSERT_EQ(shell_.sign_in_labels(), std::vector<std::string>{label});
  EXPECT_TRUE(label.starts_with("oauth-")) << label;
  EXPECT_FALSE(shell_.navigate_sign_in(label, "https://id.test/login"));
  EXPECT_TRUE(shell_.navigate_sign_in(label, "http://LOCALHOST/cb?code=x&state=s#f"));
  ASSERT_EQ(job.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(job.get(), "http://localhost/cb?code=x&state=s#f");
  ASSERT_TRUE(shell_.drain());
  EXPECT_TRUE(shell_.sign_in_labels().empty());

  std::vector<FakeShell::ShellCall> calls = shell_.calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0].op, "open_sign_in_window");
  EXPECT_EQ(calls[0].value, (Json{{"url", "https://id.test/authorize?client_id=a%20b"},
                                  {"title", "Sign in \u2014 Zembra"},
                                  {"size", {560, 760}}}));
  EXPECT_EQ(calls.back().op, "destroy_sign_in_window");
  for (const auto& c : calls) EXPECT_EQ(c.thread, shell_.loop_thread()) << c.op;
}

TEST_F(SignInWindow, ClosingTheWindowFailsTheSignIn) {
  auto job = start("https://id.test/authorize", "https://localhost/cb");
  shell_.close_sign_in(last_label());
  ASSERT_EQ(job.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(job.get().error(), "Sign-in window was closed");
}

TEST_F(SignInWindow, RefusesBadAddressesBeforeOpeningAnything) {
  struct Case {
    const char* auth;
    const char* redirect;
    const char* error;
  };
  const Case cases[] = {
      {"ftp://id.test/authorize", "https://localhost/cb",
       "The authorization URL must start with http:// or https://"},
      {"id.test/authorize", "https://localhost/cb",
       "Invalid authorization URL: relative URL without a base"},
      {"https://id.test/authorize", "http://[::1/cb", "Invalid redirect URI: invalid IPv6 address"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(run_now(c.auth, c.redirect, 1).error(), c.error) << c.auth;
  EXPECT_TRUE(shell_.calls().empty());
}

// Sign-ins started in the same millisecond each get a window of their own, and each window's
// redirect answers its own sign-in.
TEST_F(SignInWindow, SignInsStartedTogetherHaveWindowsOfTheirOwn) {
  auto first = start("https://id.test/a", "https://localhost/cb", 1800000000000);
  std::string first_label = last_label();
  auto second = start("https://id.test/b", "https://localhost/cb", 1800000000000);
  std::string second_label = last_label();
  EXPECT_EQ(second_label, "oauth-" + std::to_string(std::stoll(first_label.substr(6)) + 1));
  EXPECT_EQ(shell_.sign_in_labels().size(), 2u);
  ASSERT_NE(second.wait_for(0s), std::future_status::ready) << second.get().error();

  EXPECT_TRUE(shell_.navigate_sign_in(second_label, "https://localhost/cb?code=second"));
  EXPECT_TRUE(shell_.navigate_sign_in(first_label, "https://localhost/cb?code=first"));
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(first.get(), "https://localhost/cb?code=first");
  EXPECT_EQ(second.get(), "https://localhost/cb?code=second");
  ASSERT_TRUE(shell_.drain());
  EXPECT_TRUE(shell_.sign_in_labels().empty());
}

TEST_F(SignInWindow, AWindowThatCannotOpenFailsTheSignIn) {
  auto first = start("https://id.test/a", "https://localhost/cb", 5);
  std::string taken = last_label();
  // Another window already holds the label the next sign-in will take.
  std::string next = "oauth-" + std::to_string(std::stoll(taken.substr(6)) + 1);
  shell_.post([&] { ASSERT_TRUE(shell_.open_sign_in_window({next, "https://x.test/", "x"}, {})); });
  ASSERT_TRUE(shell_.drain());
  EXPECT_EQ(run_now("https://id.test/a", "https://localhost/cb", 5).error(),
            "Could not open the sign-in window: A window labelled \"" + next + "\" already exists");
  shell_.close_sign_in(taken);
  EXPECT_EQ(first.get().error(), "Sign-in window was closed");
}

}  // namespace
}  // namespace zembra
