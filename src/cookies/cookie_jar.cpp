/*
 * Decides which cookies to accept from a response and which to send with a request, keeping them
 * in a map keyed by domain, path and name. A new cookie is parsed and checked as a local value;
 * only the purge, the Secure check and the insertion need `mutex_`. `cookies_for`, `snapshot` and
 * `save_with` read through `live_by_age_locked`, which skips expired cookies and orders the rest
 * by creation number. `save_mutex_` is taken before `mutex_`, and `mutex_` is released before the
 * writer runs, so a slow write does not block lookups.
 */
#include "cookies/cookie_jar.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <limits>

#include "cookies/public_suffix.hpp"
#include "lib/domain_name.hpp"

namespace zembra::cookies {

namespace chr = std::chrono;

namespace {

// The instant a Max-Age of zero or less expires at: long gone for any clock.
constexpr chr::sys_seconds kEarliestExpiry{};

chr::sys_seconds system_now() { return chr::floor<chr::seconds>(chr::system_clock::now()); }

// Strips the brackets of an IPv6 literal, so "[::1]" becomes "::1", the form `inet_pton` and
// `is_loopback` expect. Only ASCII letters are lowered, independent of the locale.
std::string canonical_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  std::string out(host);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_ipv4(const std::string& host) {
  in_addr addr{};
  return ::inet_pton(AF_INET, host.c_str(), &addr) == 1;
}

bool is_ip_address(const std::string& host) {
  in6_addr addr6{};
  return is_ipv4(host) || ::inet_pton(AF_INET6, host.c_str(), &addr6) == 1;
}

bool is_loopback(const std::string& host) {
  if (host == "localhost" || host.ends_with(".localhost") || host == "::1") return true;
  // The address check comes first so that a name such as "127.example.com" does not count as
  // loopback.
  return is_ipv4(host) && host.starts_with("127.");
}

// RFC 6265 section 5.1.3; both sides canonical.
bool domain_match(const std::string& host, std::string_view domain) {
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.' && !is_ip_address(host);
}

// RFC 6265 section 5.1.4.
bool path_match(std::string_view request_path, std::string_view cookie_path) {
  if (request_path == cookie_path) return true;
  if (!request_path.starts_with(cookie_path)) return false;
  // The request path is longer than the cookie path here, so the index is valid. "/docs" covers
  // "/docs/a" but not "/docsx".
  return cookie_path.ends_with('/') || request_path[cookie_path.size()] == '/';
}

std::string_view path_of(std::string_view path) {
  path = path.substr(0, path.find_first_of("?#"));
  return path.empty() ? std::string_view("/") : path;
}

// The directory of the request path (RFC 6265 section 5.1.4).
std::string default_path(std::string_view request_path) {
  // "/docs/a" gives "/docs", and "/docs" gives "/" because its only slash is the first character.
  if (request_path.empty() || request_path.front() != '/') return "/";
  std::size_t last = request_path.rfind('/');
  if (last == 0) return "/";
  return std::string(request_path.substr(0, last));
}

// Only `s` is folded, so `prefix` must already be lower case.
bool starts_with_ignoring_case(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Cookie name prefixes (RFC 6265bis section 4.1.3): a "__Secure-" cookie must be Secure, a
// "__Host-" cookie also host-only with Path=/, so no other host or path can plant one.
bool prefix_conditions_met(const StoredCookie& c) {
  if (starts_with_ignoring_case(c.name, "__secure-") && !c.attributes.secure) return false;
  // `path_from_attribute` is tested as well because a defaulted path can also be "/", and that
  // does not satisfy the prefix.
  if (starts_with_ignoring_case(c.name, "__host-"))
    return c.attributes.secure && c.domain_kind == DomainKind::HostOnly && c.path_from_attribute &&
           c.path == "/";
  return true;
}

chr::sys_seconds add_saturating(chr::sys_seconds now, std::int64_t seconds) {
  // Compares against the room left instead of adding first, since a huge Max-Age could overflow
  // the sum. With 10 seconds of room, 9 is added normally and 10 or more gives the latest expiry.
  std::int64_t room = (kLatestExpiry - now).count();
  if (seconds >= room) return kLatestExpiry;
  return now + chr::seconds(seconds);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const CookieRecord& r) {
  j = nlohmann::ordered_json::object();
  j["name"] = r.name;
  j["value"] = r.value;
  j["domain"] = r.domain;
  j["path"] = r.path;
  j["secure"] = r.secure;
  j["httpOnly"] = r.httpOnly;
  // A session cookie gets an explicit null, so the key is present in every record.
  j["expires"] = r.expires ? nlohmann::ordered_json(*r.expires) : nlohmann::ordered_json(nullptr);
}

// An empty function falls back to the system clock, so `clock_` can always be called.
CookieJar::CookieJar(Clock clock) : clock_(clock ? std::move(clock) : Clock(system_now)) {}

bool CookieJar::expired(const StoredCookie& c, chr::sys_seconds now) {
  // A cookie expires at the very second of its expiry, not after it; one without an expiry never
  // counts as expired.
  return c.expiry && *c.expiry <= now;
}

// A line that fails to parse or breaks a rule is dropped without a report. A deletion (Max-Age of
// zero or less) passes through the same checks before `put_locked` removes the stored cookie. The
// clock is read once, so the expiry, the purge and the insertion use the same instant.
void CookieJar::store_from_response(std::string_view request_host, bool https,
                                    std::string_view request_path,
                                    std::string_view set_cookie_line) {
  std::optional<SetCookie> parsed = parse_set_cookie(set_cookie_line);
  if (!parsed) return;
  const std::string host = canonical_host(request_host);
  const std::string_view path = path_of(request_path);
  const chr::sys_seconds now = clock_();

  StoredCookie c;
  c.name = std::move(parsed->name);
  c.value = std::move(parsed->value);
  c.attributes = std::move(parsed->attributes);
  // Refers into `c`, so it must not be used once `c` has been moved into `put_locked`.
  const CookieAttributes& a = c.attributes;

  // Max-Age wins over Expires whatever their order.
  if (a.max_age)
    c.expiry = *a.max_age <= 0 ? kEarliestExpiry : add_saturating(now, *a.max_age);
  else if (a.expires)
    c.expiry = *a.expires;

  // The request's host is in its ASCII form; a Domain attribute is compared in that form too.
  std::string domain;
  if (a.domain) {
    auto ascii = domain_to_ascii(*a.domain);
    if (!ascii) return;
    domain = std::move(*ascii);
  }
  if (!domain.empty() && !is_ip_address(domain) && is_public_suffix(domain)) {
    if (domain != host) return;
    domain.clear();  // a host that is itself a suffix ("localhost") keeps its cookie to itself
  }
  if (!domain.empty()) {
    // "a.example.com" may set a cookie for "example.com", but not for its sibling "b.example.com".
    if (!domain_match(host, domain)) return;
    c.domain_kind = DomainKind::Suffix;
    c.domain = std::move(domain);
  } else {
    c.domain_kind = DomainKind::HostOnly;
    c.domain = host;
  }

  if (a.path) {
    c.path = *a.path;
    c.path_from_attribute = true;
  } else {
    c.path = default_path(path);
  }

  // A plain-http origin may not set what only secure origins can read (RFC 6265bis 5.7).
  if (a.secure && !https && !is_loopback(host)) return;
  // Has to follow the domain and path steps, whose results it reads.
  if (!prefix_conditions_met(c)) return;

  // Held to the end, so no other thread can add a Secure cookie between the check and the
  // insertion.
  std::scoped_lock l(mutex_);
  // Expired cookies are only skipped elsewhere; this is where they leave memory.
  std::erase_if(cookies_, [&](const auto& kv) { return expired(kv.second.cookie, now); });
  // A plain-http answer may neither overwrite nor shadow a Secure cookie of the same name whose
  // domain and path overlap its own (RFC 6265bis 5.7, "leave secure cookies alone").
  if (!a.secure && !https && !is_loopback(host) && shadows_secure_locked(c)) return;
  put_locked(std::move(c), now);
}

// The caller holds `mutex_`. Domains are compared in both directions, but paths in one: with a
// Secure cookie at "/login", a new one at "/login/en" is blocked while one at "/" is not.
bool CookieJar::shadows_secure_locked(const StoredCookie& c) const {
  for (const auto& [key, entry] : cookies_) {
    const StoredCookie& old = entry.cookie;
    if (old.attributes.secure && old.name == c.name &&
        (domain_match(old.domain, c.domain) || domain_match(c.domain, old.domain)) &&
        path_match(c.path, old.path))
      return true;
  }
  return false;
}

// The caller holds `mutex_`. An already expired cookie removes the stored one with the same key,
// which is how a server deletes a cookie.
void CookieJar::put_locked(StoredCookie cookie, chr::sys_seconds now) {
  // Built by copying before `cookie` is moved from below.
  Key key{cookie.domain, cookie.path, cookie.name};
  auto it = cookies_.find(key);
  if (expired(cookie, now)) {
    if (it != cookies_.end()) cookies_.erase(it);
    return;
  }
  if (it != cookies_.end()) {
    it->second.cookie = std::move(cookie);  // keeps its place in the Cookie header
    return;
  }
  cookies_.emplace(std::move(key), Entry{std::move(cookie), next_created_++});
}

// The pointers lead into `cookies_`, so they are valid only while the caller keeps holding
// `mutex_`.
std::vector<const CookieJar::Entry*> CookieJar::live_by_age_locked(chr::sys_seconds now) const {
  std::vector<const Entry*> out;
  for (const auto& [key, entry] : cookies_)
    if (!expired(entry.cookie, now)) out.push_back(&entry);
  std::ranges::sort(out, {}, &Entry::created);
  return out;
}

std::vector<std::pair<std::string, std::string>> CookieJar::cookies_for(
    std::string_view host, bool https, std::string_view path) const {
  const std::string h = canonical_host(host);
  const std::string_view p = path_of(path);
  const bool secure = https || is_loopback(h);
  const chr::sys_seconds now = clock_();

  std::vector<std::pair<std::string, std::string>> out;
  std::scoped_lock l(mutex_);
  std::vector<const Entry*> matching;
  for (const Entry* e : live_by_age_locked(now)) {
    const StoredCookie& c = e->cookie;
    // Cookies of the kinds NotPresent and Empty can arrive through `restore`; they are kept but
    // match no request.
    bool domain_ok = c.domain_kind == DomainKind::HostOnly ? h == c.domain
                     : c.domain_kind == DomainKind::Suffix ? domain_match(h, c.domain)
                                                           : false;
    if (domain_ok && path_match(p, c.path) && (secure || !c.attributes.secure))
      matching.push_back(e);
  }
  // Oldest first within one path length: the order is stable over the age order above.
  std::ranges::stable_sort(matching, std::greater<>(),
                           [](const Entry* e) { return e->cookie.path.size(); });
  // Copies the strings while the lock is still held, so the result outlives later changes to the
  // jar.
  for (const Entry* e : matching) out.emplace_back(e->cookie.name, e->cookie.value);
  return out;
}

std::string CookieJar::cookie_header_for(std::string_view host, bool https,
                                         std::string_view path) const {
  std::string header;
  for (const auto& [name, value] : cookies_for(host, https, path)) {
    if (!header.empty()) header += "; ";
    header += name + "=" + value;
  }
  return header;
}

std::vector<StoredCookie> CookieJar::snapshot() const {
  std::scoped_lock l(mutex_);
  std::vector<StoredCookie> out;
  for (const Entry* e : live_by_age_locked(clock_())) out.push_back(e->cookie);
  return out;
}

// Creation numbers are given out in list order, so a list sorted oldest first keeps its order.
// When a key occurs twice, the later cookie's content wins in the earlier one's place.
void CookieJar::restore(std::vector<StoredCookie> cookies) {
  const chr::sys_seconds now = clock_();
  std::scoped_lock l(mutex_);
  for (StoredCookie& c : cookies) put_locked(std::move(c), now);
}

Status CookieJar::save_with(const std::function<Status(const std::vector<StoredCookie>&)>& write) {
  // Held through the write, so saves queue up. Each collects its cookies only after the previous
  // one has finished, and therefore an older state cannot land on top of a newer one.
  std::scoped_lock save(save_mutex_);
  if (held_) return std::unexpected(*held_);
  std::vector<StoredCookie> kept;
  {
    std::scoped_lock l(mutex_);
    for (const Entry* e : live_by_age_locked(clock_()))
      if (e->cookie.expiry) kept.push_back(e->cookie);
  }
  // Nothing changed since the last successful write, so the writer is not called. A failed write
  // clears `last_saved_`, which makes the next save try again even with the same cookies.
  if (last_saved_ == kept) return {};
  Status written = write(kept);
  if (written)
    last_saved_ = std::move(kept);
  else
    last_saved_.reset();
  return written;
}

void CookieJar::hold_saves(std::string reason) {
  // Waits for a running save to finish; from then on `save_with` returns the reason without
  // calling its writer.
  std::scoped_lock save(save_mutex_);
  held_ = std::move(reason);
}

std::vector<CookieRecord> list_cookies(const CookieJar& jar) {
  std::vector<CookieRecord> out;
  {
    std::scoped_lock l(jar.mutex_);
    const chr::sys_seconds now = jar.clock_();
    for (const auto& [key, entry] : jar.cookies_) {
      const StoredCookie& c = entry.cookie;
      if (jar.expired(c, now)) continue;
      std::optional<std::int64_t> expires;
      // Whole seconds since the Unix epoch.
      if (c.expiry) expires = c.expiry->time_since_epoch().count();
      out.push_back({c.name, c.value, c.domain, c.path, c.attributes.secure, c.attributes.http_only,
                     expires});
    }
  }
  // Works on the copied records, so the jar is already unlocked while they are sorted.
  std::ranges::stable_sort(out, [](const CookieRecord& a, const CookieRecord& b) {
    return std::tie(a.domain, a.name) < std::tie(b.domain, b.name);
  });
  return out;
}

void remove_cookie(CookieJar& jar, std::string_view domain, std::string_view path,
                   std::string_view name) {
  std::scoped_lock l(jar.mutex_);
  // Needs the exact stored domain, path and name; no match changes nothing. Only memory changes
  // here, and the file follows at the next save.
  jar.cookies_.erase(CookieJar::Key{domain, path, name});
}

void clear_cookies(CookieJar& jar) {
  std::scoped_lock l(jar.mutex_);
  jar.cookies_.clear();
}

}  // namespace zembra::cookies
