// Signing in at an OAuth 2.0 provider in a window of our own: the window shows the provider's
// pages and catches the navigation to the redirect URI, so any registered redirect URI works
// whether or not anything answers there.
#pragma once

#include <cstdint>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "http/url.hpp"
#include "lib/result.hpp"
#include "lib/shell_host.hpp"

namespace zembra {

// Whether a navigation to `target` reaches the redirect URI: same scheme, host and port (a
// missing port is the scheme's default) and the same path once trailing "/" are removed.
// The query and the fragment do not count.
bool matches_redirect_uri(const http::Url& redirect, const http::Url& target);

// The one result of a sign-in. The navigation handler and the window's end both deliver to
// it; the first delivery wins and the others are dropped.
class SignInSlot {
 public:
  std::future<Result<std::string>> result() { return sender_->get_future(); }
  void deliver(Result<std::string> result);

 private:
  std::mutex mutex_;
  std::optional<std::promise<Result<std::string>>> sender_{std::in_place};  // guarded by mutex_
};

// The command: opens the sign-in window at `auth_url`, waits until it reaches `redirect_uri`
// (the answer is that URL's whole text) or is closed, then destroys it. Blocks the calling
// thread, which must not be the UI loop. `now_ms` names the window ("oauth-<ms>").
Result<std::string> authorize_in_window(ShellHost& shell, std::string_view auth_url,
                                        std::string_view redirect_uri, std::int64_t now_ms);

}  // namespace zembra
