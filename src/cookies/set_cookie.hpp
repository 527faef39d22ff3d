// The Set-Cookie header line: parsing it (RFC 6265 section 5.2) and writing it back, and the
// cookie date format.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zembra::cookies {

// The attributes of one Set-Cookie line that the jar keeps, as received (after the parsing
// rules: a later attribute of the same name wins, invalid values are ignored).
struct CookieAttributes {
  bool http_only = false;
  std::optional<std::string> same_site;  // "Strict", "Lax" or "None"
  bool partitioned = false;
  bool secure = false;
  std::optional<std::string> path;    // only a value starting with "/"
  std::optional<std::string> domain;  // lower case, without one leading "."
  std::optional<std::int64_t> max_age;
  std::optional<std::chrono::sys_seconds> expires;

  bool operator==(const CookieAttributes&) const = default;
};

struct SetCookie {
  std::string name;
  std::string value;
  CookieAttributes attributes;

  bool operator==(const SetCookie&) const = default;
};

// Longest name plus value, and longest attribute value, that are accepted (the limits
// browsers apply); a longer cookie is ignored, a longer attribute value is skipped.
inline constexpr std::size_t kMaxNameValueBytes = 4096;
inline constexpr std::size_t kMaxAttributeValueBytes = 1024;

// The last instant a cookie can expire at: the file keeps four-digit years.
inline constexpr std::chrono::sys_seconds kLatestExpiry =
    std::chrono::sys_days(std::chrono::year(9999) / 12 / 31) + std::chrono::hours(23) +
    std::chrono::minutes(59) + std::chrono::seconds(59);

// Nothing when the line is to be ignored entirely: no "=" in the name-value pair, an empty
// name, a control character other than tab, bytes that are not UTF-8, or a name and value
// longer than kMaxNameValueBytes together.
std::optional<SetCookie> parse_set_cookie(std::string_view line);

// The cookie in Set-Cookie form: "name=value", then each attribute present in the order
// HttpOnly, SameSite, Partitioned, Secure, Path, Domain, Max-Age, Expires (IMF-fixdate).
// parse_set_cookie gives the same cookie back.
std::string format_set_cookie(const SetCookie& cookie);

// A cookie-date (RFC 6265 section 5.1.1): tolerant of order and separators, two-digit years
// mapped to 1970-2069; nothing for years before 1601, out-of-range fields or days that do not
// exist.
std::optional<std::chrono::sys_seconds> parse_cookie_date(std::string_view text);

// IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string format_http_date(std::chrono::sys_seconds when);

}  // namespace zembra::cookies
