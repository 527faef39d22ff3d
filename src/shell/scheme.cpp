/*
 * Answers requests on the application's own URI scheme, either with a prepared answer stored under
 * a random token or with a bundled asset. An answer is stored complete, or its token is given out
 * first and its bytes are filled in later; a request arriving in between is parked in the token's
 * entry and answered on filling. Timers remove entries again, failing whatever is still parked.
 * The table has no lock, so work on other threads must come back through post() to the UI loop
 * before touching it.
 */
#include "shell/app_shell.hpp"

#include <random>
#include <utility>

#include "app/assets.hpp"
#include "shell/scheme_stream.hpp"

namespace zembra::shell {
namespace {

void fail_request(WebKitURISchemeRequest* request, const std::string& text);
// Answers `request` with `bytes` (taken over).
void finish_request(WebKitURISchemeRequest* request, GBytes* bytes, std::string_view content_type,
                    const std::optional<std::string>& policy,
                    std::optional<std::string_view> cache_control);

}  // namespace

std::string AppShell::hand_over(std::shared_ptr<const std::string> packed) {
  std::string token = hand_over_later();
  // Filled before the loop can run a request, so a token from here is never found without its
  // bytes.
  handed_over_[token].packed = std::move(packed);
  return token;
}

std::string AppShell::hand_over_later() {
  std::random_device random;
  // Four 32-bit values of eight zero-padded hex digits each, so 42 gives "0000002a": 32 characters
  // and the closing NUL.
  char token[33];
  std::snprintf(token, sizeof token, "%08x%08x%08x%08x", random(), random(), random(), random());
  // The null `packed` marks the answer as still coming, which makes serve_scheme park requests
  // instead of failing them.
  handed_over_[token] = HandedOver{};
  expire_hand_over(token, kHandOverLifetimeMs);
  return token;
}

void AppShell::fill_hand_over(const std::string& token, std::shared_ptr<const std::string> packed) {
  auto it = handed_over_.find(token);
  // The token may have expired while its bytes were being packed; they are dropped then, as its
  // requests have already failed.
  if (it == handed_over_.end()) return;
  it->second.packed = std::move(packed);
  // Taken out of the entry so that a later expiry cannot fail requests answered here.
  auto waiting = std::move(it->second.waiting);
  if (!waiting.empty()) expire_hand_over(token, kHandOverGraceMs);
  for (auto& request : waiting) serve_handed_over(request.get(), it->second.packed);
}

void AppShell::serve_handed_over(WebKitURISchemeRequest* request, std::shared_ptr<const std::string> packed) {
  // The GBytes owns a shared pointer of its own, so the data is not copied and outlives the table
  // entry while a response is still being read.
  auto* keep = new std::shared_ptr<const std::string>(std::move(packed));
  GBytes* bytes = g_bytes_new_with_free_func(
      (*keep)->data(), (*keep)->size(),
      [](gpointer p) { delete static_cast<std::shared_ptr<const std::string>*>(p); }, keep);
  finish_request(request, bytes, "application/octet-stream", std::nullopt, "no-store");
}

// Timers add up rather than replace each other: the first to fire removes the entry, and later
// ones find nothing and end. Even with 0 ms the removal happens from the loop, not inside this
// call.
void AppShell::expire_hand_over(const std::string& token, guint ms) {
  struct Expiry {
    AppShell* shell;
    std::string token;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      [](gpointer data) -> gboolean {
        auto* e = static_cast<Expiry*>(data);
        auto it = e->shell->handed_over_.find(e->token);
        if (it == e->shell->handed_over_.end()) return G_SOURCE_REMOVE;
        // Parked requests must be finished before the entry goes, or the page's fetches would
        // never settle.
        for (auto& request : it->second.waiting) fail_request(request.get(), "Not found");
        e->shell->handed_over_.erase(it);
        return G_SOURCE_REMOVE;
      },
      new Expiry{this, token}, [](gpointer data) { delete static_cast<Expiry*>(data); });
}

void AppShell::serve_scheme(WebKitURISchemeRequest* request, gpointer self) {
  auto* shell = static_cast<AppShell*>(self);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string_view request_path = path ? path : "";
  if (request_path.starts_with(kHandOverPath)) {
    auto it = shell->handed_over_.find(std::string(request_path.substr(kHandOverPath.size())));
    if (it == shell->handed_over_.end()) return fail_request(request, "Not found");
    if (!it->second.packed) {
      // The added reference keeps the request alive after this callback returns, until it is
      // filled or expires.
      it->second.waiting.emplace_back(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
      return;
    }
    // Kept a little longer, so the page can read it again when its worker failed.
    shell->expire_hand_over(it->first, kHandOverGraceMs);
    return serve_handed_over(request, it->second.packed);
  }

  if (!shell->options_.held_asset.empty() && shell->hold_for_test(request, request_path)) return;
  shell->serve_own_asset(request);
}

bool AppShell::hold_for_test(WebKitURISchemeRequest* request, std::string_view path) {
  if (path == kReleaseHeldPath) {
    release_held_assets();
    finish_request(request, g_bytes_new(nullptr, 0), "text/plain", std::nullopt, "no-store");
    return true;
  }
  // The part after the last slash: "/assets/main.js" gives "main.js". Without a slash, npos + 1
  // wraps to 0 and the whole path is taken.
  std::string_view name = path.substr(path.rfind('/') + 1);
  if (held_released_ || !name.starts_with(options_.held_asset)) return false;
  held_.emplace_back(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
  return true;
}

void AppShell::release_held_assets() {
  // Set first, so assets requested from now on are no longer held; taking the list out lets a
  // second release find nothing to serve twice.
  held_released_ = true;
  for (auto& held : std::exchange(held_, {})) serve_own_asset(held.get());
}

void AppShell::serve_own_asset(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const auto& csp = ctx_.config.csp;
  Result<ServedAsset> served = serve_asset(*ctx_.assets, path ? path : "",
                                           csp ? std::optional<std::string_view>(*csp) : std::nullopt);
  if (!served) return fail_request(request, served.error());
  auto* body = new std::vector<std::uint8_t>(std::move(served->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(),
      [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, body);
  finish_request(request, bytes, served->content_type, served->policy, std::nullopt);
}

namespace {

void fail_request(WebKitURISchemeRequest* request, const std::string& text) {
  // Each failure carries the same error code; only the text tells them apart.
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void finish_request(WebKitURISchemeRequest* request, GBytes* bytes, std::string_view content_type,
                    const std::optional<std::string>& policy,
                    std::optional<std::string_view> cache_control) {
  GObjectPtr<GInputStream> stream(scheme_stream_new(bytes));
  gint64 length = static_cast<gint64>(g_bytes_get_size(bytes));
  g_bytes_unref(bytes);

  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  std::string type(content_type);
  // The response's own type goes without parameters, "text/html; charset=utf-8" becoming
  // "text/html", while the header below keeps the full value.
  webkit_uri_scheme_response_set_content_type(response.get(), type.substr(0, type.find(';')).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  if (policy) soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
  if (cache_control)
    soup_message_headers_append(headers, "Cache-Control", std::string(*cache_control).c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

}  // namespace zembra::shell
