// Signing in at an OAuth 2.0 provider in a window of our own: the window shows the provider's
// pages and catches the navigation to the redirect URI, so any registered redirect URI works
// whether or not anything answers there.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "host/shell_host.hpp"
#include "http/url.hpp"
#include "lib/result.hpp"

namespace zembra {

// Whether a navigation to `target` reaches the redirect URI: same scheme, host and port (a
// missing port is the scheme's default) and the same path once trailing "/" are removed.
// The query and the fragment do not count.
bool matches_redirect_uri(const http::Url& redirect, const http::Url& target);

// The content-blocker rules (WebKit's JSON rule-list format) that stop every load of the
// redirect URI in the sign-in window, in its top frame and in any frame inside it: the URLs
// `matches_redirect_uri` accepts, with or without user name and password, trailing "/",
// query or fragment. Path letters keep their case, as in that match.
std::string redirect_blocking_rules(const http::Url& redirect);

// What the sign-in window's address bar shows of the page it is on, so the user sees which
// host receives what they type: the origin ("https://host" with a port other than the scheme's
// default), shown prominently, and the rest of the address (path, query, fragment). A user name
// and password in the address are left out, so "https://bank.test@evil.test/" reads as
// "https://evil.test". An address that does not parse, or has no host, is all `rest`.
struct SignInAddress {
  std::string origin;
  std::string rest;
};
SignInAddress sign_in_address(std::string_view uri);

// Where the result of a sign-in goes.
using SignInDone = std::move_only_function<void(Result<std::string>)>;

// The one result of a sign-in. The navigation handler and the window's end both deliver to
// it; the first delivery wins and the others are dropped. When the slot goes without any
// delivery, the sign-in counts as interrupted.
class SignInSlot {
 public:
  explicit SignInSlot(SignInDone done) : done_(std::move(done)) {}
  ~SignInSlot();
  SignInSlot(const SignInSlot&) = delete;
  SignInSlot& operator=(const SignInSlot&) = delete;

  void deliver(Result<std::string> result);

 private:
  std::mutex mutex_;
  SignInDone done_;  // guarded by mutex_; empty once delivered
};

// The command, on the UI loop: opens the sign-in window at `auth_url` and returns. `done` gets
// the whole text of the URL once the window's top frame reaches `redirect_uri` (the window is
// then destroyed; a frame inside the page reaching it counts for nothing), or the failure: the
// window was closed, could not open, or an address was bad (then before returning). `now_ms`
// names the window ("oauth-<ms>"); a sign-in started in the same millisecond as an earlier one
// takes the next free number instead.
void authorize_in_window(ShellHost& shell, std::string_view auth_url, std::string_view redirect_uri,
                         std::int64_t now_ms, SignInDone done);

}  // namespace zembra
