#include "oauth/sign_in.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>

#include "lib/json.hpp"

namespace zembra {
namespace {

// The path as text without its trailing slashes.
std::string trimmed_path(const http::Url& url) {
  std::string path;
  if (url.opaque_path) {
    path = *url.opaque_path;
  } else {
    for (const std::string& segment : url.path) path += "/" + segment;
  }
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

// `text` as literal characters of a content-blocker URL filter (a regular expression).
std::string regex_literal(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view("\\^$.*+?()[]{}|").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// The number in a sign-in window's label: the milliseconds given, or one more than the last
// number handed out when that is not larger, so that two sign-ins started within the same
// millisecond (or while the clock stepped back) never share a label.
std::int64_t next_label_number(std::int64_t now_ms) {
  static std::atomic<std::int64_t> last{-1};
  std::int64_t seen = last.load();
  std::int64_t next;
  do {
    next = std::max(std::max<std::int64_t>(now_ms, 0), seen + 1);
  } while (!last.compare_exchange_weak(seen, next));
  return next;
}

}  // namespace

bool matches_redirect_uri(const http::Url& redirect, const http::Url& target) {
  return redirect.scheme == target.scheme && redirect.host == target.host &&
         redirect.effective_port() == target.effective_port() &&
         trimmed_path(redirect) == trimmed_path(target);
}

std::string redirect_blocking_rules(const http::Url& redirect) {
  std::string filter = "^" + regex_literal(redirect.scheme + ":");
  if (redirect.host) {
    std::string host = *redirect.host;
    if (redirect.port) host += ":" + std::to_string(*redirect.port);
    filter += "//([^/?#@]*@)?" + regex_literal(host);
  }
  filter += regex_literal(trimmed_path(redirect)) + "/*([?#].*)?$";
  Json rule = {{"trigger", {{"url-filter", filter}, {"url-filter-is-case-sensitive", true}}},
               {"action", {{"type", "block"}}}};
  return Json::array({rule}).dump();
}

SignInSlot::~SignInSlot() { deliver(std::unexpected(std::string("Sign-in was interrupted"))); }

void SignInSlot::deliver(Result<std::string> result) {
  SignInDone done;
  {
    std::scoped_lock lock(mutex_);
    done.swap(done_);
  }
  if (done) done(std::move(result));
}

void authorize_in_window(ShellHost& shell, std::string_view auth_url, std::string_view redirect_uri,
                         std::int64_t now_ms, SignInDone done) {
  auto auth = http::parse_url(auth_url);
  if (!auth) return done(std::unexpected("Invalid authorization URL: " + auth.error()));
  if (auth->scheme != "http" && auth->scheme != "https")
    return done(
        std::unexpected(std::string("The authorization URL must start with http:// or https://")));
  auto redirect = http::parse_url(redirect_uri);
  if (!redirect) return done(std::unexpected("Invalid redirect URI: " + redirect.error()));

  // Only the window's handlers hold the slot: when they go without delivering, the slot
  // answers that the sign-in was interrupted.
  auto slot = std::make_shared<SignInSlot>(std::move(done));
  SignInWindowOptions options{"oauth-" + std::to_string(next_label_number(now_ms)), auth->href(),
                              "Sign in \u2014 Zembra", 560, 760, redirect->href()};
  SignInHandlers handlers{
      [&shell, slot, label = options.label, redirect = *redirect](const std::string& url) {
        auto target = http::parse_url(url);
        if (!target || !matches_redirect_uri(redirect, *target)) return false;
        slot->deliver(target->href());
        // Not from inside the window's own navigation handler.
        shell.post([&shell, label] { shell.destroy_sign_in_window(label); });
        return true;  // the redirect URI itself is never loaded
      },
      [slot] { slot->deliver(std::unexpected(std::string("Sign-in window was closed"))); }};
  if (Status s = shell.open_sign_in_window(options, std::move(handlers)); !s)
    slot->deliver(std::unexpected("Could not open the sign-in window: " + s.error()));
}

SignInAddress sign_in_address(std::string_view uri) {
  auto url = http::parse_url(uri);
  if (!url || !url->host || url->host->empty() || !url->special()) return {"", std::string(uri)};
  url->username.clear();
  url->password.clear();
  std::string origin = url->scheme + "://" + *url->host;
  if (url->port) origin += ":" + std::to_string(*url->port);
  std::string href = url->href();
  return {origin, href.starts_with(origin) ? href.substr(origin.size()) : href};
}

}  // namespace zembra
