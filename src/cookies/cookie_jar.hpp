// The process-wide cookie jar: RFC 6265 storing and matching, shared by every send that uses
// cookies and by the cookie commands.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "cookies/set_cookie.hpp"
#include "lib/result.hpp"

namespace zembra::cookies {

// How a stored cookie names its domain: the request host for a cookie set without a Domain
// attribute, the attribute's domain otherwise. NotPresent and Empty only come from files
// written by others; such cookies are kept and listed but match no request.
enum class DomainKind { HostOnly, Suffix, NotPresent, Empty };

struct StoredCookie {
  std::string name;
  std::string value;
  CookieAttributes attributes;  // as received, for the file's raw_cookie
  std::string path;
  bool path_from_attribute = false;  // false: derived from the request path
  DomainKind domain_kind = DomainKind::HostOnly;
  std::string domain;                              // empty for NotPresent and Empty
  std::optional<std::chrono::sys_seconds> expiry;  // nothing: ends with the session

  bool operator==(const StoredCookie&) const = default;
};

// A cookie as `cookies_list` answers it.
struct CookieRecord {
  std::string name;
  std::string value;
  std::string domain;  // the host for a host-only cookie; empty when there is none
  std::string path;
  bool secure = false;
  bool httpOnly = false;
  std::optional<std::int64_t> expires;  // Unix seconds; nothing for a session cookie

  bool operator==(const CookieRecord&) const = default;
};

// Keys in the order name, value, domain, path, secure, httpOnly, expires (null when none).
void to_json(nlohmann::ordered_json& j, const CookieRecord& r);

// Thread-safe: every member locks the jar for that call only and waits for nothing else while
// holding it. Shared through std::shared_ptr by AppState and the sends.
//
// Requests are described by their host, scheme and path, as the HTTP engine has them:
//   host   the URL's host name, any case; an IPv6 address with or without brackets; IDN hosts
//          in their ASCII (punycode) form.
//   https  the scheme is https. Plain http to a loopback host (localhost, *.localhost,
//          127.0.0.0/8, ::1) counts as secure too: that traffic never leaves the machine.
//   path   the URL's path; a query or fragment after it is ignored.
class CookieJar {
 public:
  using Clock = std::function<std::chrono::sys_seconds()>;

  // `clock` gives the current time for expiry (the system clock when empty).
  explicit CookieJar(Clock clock = {});
  CookieJar(const CookieJar&) = delete;
  CookieJar& operator=(const CookieJar&) = delete;

  // Stores the cookie of one Set-Cookie header value received from this request URL, or
  // removes the stored one it replaces when it has already expired (Max-Age=0, a past
  // Expires). Lines parse_set_cookie refuses are ignored, and so are cookies with a Domain that is
  // a public suffix (unless it is the request host itself, which makes the cookie host-only) or
  // that the host does not domain-match; Secure from an origin that is not secure; names with
  // the prefix "__Secure-" or "__Host-" that do not meet its conditions.
  void store_from_response(std::string_view request_host, bool https, std::string_view request_path,
                           std::string_view set_cookie_line);

  // The name and value of every unexpired cookie to send to this request URL, in the order of
  // the Cookie header: longer paths first, then older cookies first.
  std::vector<std::pair<std::string, std::string>> cookies_for(std::string_view host, bool https,
                                                               std::string_view path) const;

  // The Cookie header value for this request URL ("a=1; b=2"), or "" when no cookie matches.
  std::string cookie_header_for(std::string_view host, bool https, std::string_view path) const;

  // Every unexpired cookie, session cookies included, oldest first.
  std::vector<StoredCookie> snapshot() const;

  // Adds cookies read from the file, in their order (a later one replaces an earlier one of the
  // same domain, path and name); expired ones are dropped. The expiry is taken as given.
  void restore(std::vector<StoredCookie> cookies);

  // Calls `write` with the cookies a save keeps (persistent, unexpired, oldest first) and
  // answers its result. Saves of one jar run one at a time, and each copies the cookies only
  // after the previous save has written, so the file never goes back to an older state. The jar
  // itself is locked only while copying. When the cookies are the ones the last successful save
  // wrote, nothing is written: most sends change no cookie, and each write costs an fsync.
  Status save_with(const std::function<Status(const std::vector<StoredCookie>&)>& write);

  // From now on every save answers `reason` and calls nothing: the file on disk must not be
  // replaced in this run.
  void hold_saves(std::string reason);

  friend std::vector<CookieRecord> list_cookies(const CookieJar& jar);
  friend void remove_cookie(CookieJar& jar, std::string_view domain, std::string_view path,
                            std::string_view name);
  friend void clear_cookies(CookieJar& jar);

 private:
  using Key = std::tuple<std::string, std::string, std::string>;  // domain, path, name
  struct Entry {
    StoredCookie cookie;
    std::uint64_t created;  // order of first storing; kept when a cookie is replaced
  };

  static bool expired(const StoredCookie& c, std::chrono::sys_seconds now);
  void put_locked(StoredCookie cookie, std::chrono::sys_seconds now);
  // Whether a Secure cookie of `c`'s name is stored whose domain overlaps `c`'s and whose path
  // holds `c`'s; mutex_ held.
  bool shadows_secure_locked(const StoredCookie& c) const;
  std::vector<const Entry*> live_by_age_locked(std::chrono::sys_seconds now) const;

  const Clock clock_;
  mutable std::mutex mutex_;
  std::map<Key, Entry> cookies_;    // guarded by mutex_
  std::uint64_t next_created_ = 0;  // guarded by mutex_
  std::mutex save_mutex_;           // held by one save from copying to writing
  std::optional<std::string> held_;  // guarded by save_mutex_
  std::optional<std::vector<StoredCookie>> last_saved_;  // guarded by save_mutex_
};

// Every unexpired cookie, session cookies included, sorted by domain, then name (bytewise,
// stable).
std::vector<CookieRecord> list_cookies(const CookieJar& jar);

// Removes the cookie stored under exactly this domain (as a CookieRecord shows it), path and
// name. Removing a cookie that is not there is not an error.
void remove_cookie(CookieJar& jar, std::string_view domain, std::string_view path,
                   std::string_view name);

// Removes every cookie.
void clear_cookies(CookieJar& jar);

}  // namespace zembra::cookies
