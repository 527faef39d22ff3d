/*
 * Runs a browser sign-in in a window of the shell and gives back the redirect URL that ends it.
 * authorize_in_window checks both URLs, posts the opening of the window to the shell and then
 * blocks on a future. The window's handlers fill that future through a shared SignInSlot, either
 * when a navigation matches the redirect URI or when the window closes.
 */
#include "lib/sign_in.hpp"

#include <memory>
#include <utility>

namespace zembra {
namespace {

// The path as text without its trailing slashes.
std::string trimmed_path(const http::Url& url) {
  std::string path;
  if (url.opaque_path) {
    path = *url.opaque_path;
  } else {
    // An empty last segment leaves a trailing slash, which is dropped below, so "/cb/" and "/cb"
    // compare equal.
    for (const std::string& segment : url.path) path += "/" + segment;
  }
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

// Query and fragment are left out of the comparison, since the answer arrives in them and the
// registered URI lacks it.
bool matches_redirect_uri(const http::Url& redirect, const http::Url& target) {
  return redirect.scheme == target.scheme && redirect.host == target.host &&
         redirect.effective_port() == target.effective_port() &&
         trimmed_path(redirect) == trimmed_path(target);
}

void SignInSlot::deliver(Result<std::string> result) {
  std::optional<std::promise<Result<std::string>>> sender;
  {
    std::scoped_lock lock(mutex_);
    // Taking the promise out under the lock lets only the first delivery count: a close reported
    // after the redirect finds nothing to fill. The value is set after the lock is released.
    sender.swap(sender_);
  }
  if (sender) sender->set_value(std::move(result));
}

Result<std::string> authorize_in_window(ShellHost& shell, std::string_view auth_url,
                                        std::string_view redirect_uri, std::int64_t now_ms) {
  auto auth = http::parse_url(auth_url);
  if (!auth) return std::unexpected("Invalid authorization URL: " + auth.error());
  if (auth->scheme != "http" && auth->scheme != "https")
    return std::unexpected(std::string("The authorization URL must start with http:// or https://"));
  auto redirect = http::parse_url(redirect_uri);
  if (!redirect) return std::unexpected("Invalid redirect URI: " + redirect.error());

  // Only the window's handlers hold the slot: when they go without delivering, the result
  // is a broken promise, not a wait that never ends.
  auto slot = std::make_shared<SignInSlot>();
  std::future<Result<std::string>> result = slot->result();
  // A negative time counts as 0, giving "oauth-0". The same label later names the window to
  // destroy.
  SignInWindowOptions options{"oauth-" + std::to_string(now_ms < 0 ? 0 : now_ms), auth->href(),
                              "Sign in \u2014 Zembra", 560, 760};
  SignInHandlers handlers{
      [slot, redirect = *redirect](const std::string& url) {
        auto target = http::parse_url(url);
        if (!target || !matches_redirect_uri(redirect, *target)) return false;
        slot->deliver(target->href());
        return true;  // the redirect URI itself is never loaded
      },
      [slot] { slot->deliver(std::unexpected(std::string("Sign-in window was closed"))); }};
  // Gives up this function's own share; while it lasted, the promise could not break and
  // result.get() could wait forever.
  slot.reset();

  auto opened = std::make_shared<std::promise<Status>>();
  std::future<Status> open_result = opened->get_future();
  shell.post([&shell, opened, options, handlers = std::move(handlers)]() mutable {
    opened->set_value(shell.open_sign_in_window(options, std::move(handlers)));
  });
  try {
    if (Status s = open_result.get(); !s)
      return std::unexpected("Could not open the sign-in window: " + s.error());
  } catch (const std::future_error&) {
    return std::unexpected(std::string("Could not open the sign-in window: the program is closing"));
  }

  Result<std::string> out = std::unexpected(std::string("Sign-in was interrupted"));
  try {
    out = result.get();
  } catch (const std::future_error&) {
    // The slot went without a result.
  }
  // Reached after a redirect, a close or a broken promise alike; the label is copied because the
  // job may run after this function has returned.
  shell.post([&shell, label = options.label] { shell.destroy_sign_in_window(label); });
  return out;
}

}  // namespace zembra
