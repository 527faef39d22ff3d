/*
 * Turns one Set-Cookie header line into a SetCookie and writes such a cookie back as text, with
 * the cookie dates both directions need. Parsing refuses the whole line first, then splits the
 * name-value pair from the attributes and walks these left to right, so a later attribute can
 * overwrite an earlier one. Expires goes through a tolerant token scanner, while writing uses one
 * fixed date form. The functions share only constant tables and keep no state between calls.
 * Max-Age and Expires are recorded side by side; neither is weighed against the other here.
 */
#include "cookies/set_cookie.hpp"

#include <array>
#include <cstdio>
#include <limits>

#include "lib/text.hpp"

namespace zembra::cookies {

namespace chr = std::chrono;

namespace {

// Lower case because match_month compares them with a lowered prefix; kMonthNames holds the
// spelling for output. Both are in calendar order, since the index gives the month number.
constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                      "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<std::string_view, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Sunday comes first to match weekday::c_encoding(), which counts from Sunday as 0.
constexpr std::array<std::string_view, 7> kDayNames = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

std::string_view trim_wsp(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Control characters would end up in the Cookie header the jar builds; tab is allowed as
// whitespace.
bool has_control_character(std::string_view s) {
  // Read as unsigned char so that the bytes of multi-byte UTF-8 characters, 0x80 and up, don't
  // turn negative and pass for control characters.
  for (unsigned char c : s)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return true;
  return false;
}

// The ranges leave out ':' (0x3a), so "08:49:37" stays one token for match_time. Digits, letters
// and bytes from 0x80 up are not delimiters either.
bool is_date_delimiter(unsigned char c) {
  return c == 0x09 || (c >= 0x20 && c <= 0x2f) || (c >= 0x3b && c <= 0x40) ||
         (c >= 0x5b && c <= 0x60) || (c >= 0x7b && c <= 0x7e);
}

// The value of a run of `min` to `max` digits at the front of `s` that is followed by the end
// or a non-digit; `s` moves past the digits.
std::optional<int> take_digits(std::string_view& s, std::size_t min, std::size_t max) {
  std::size_t n = 0;
  while (n < s.size() && is_digit(s[n])) ++n;
  // On failure `s` is left as it was. Callers ask for four digits at most, so the sum below cannot
  // overflow an int.
  if (n < min || n > max) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < n; ++i) value = value * 10 + (s[i] - '0');
  s.remove_prefix(n);
  return value;
}

struct Time {
  int hour, minute, second;
};

// Checks the shape only: "99:99:99" matches here and is refused by the range check in
// parse_cookie_date. Text after the seconds is ignored.
std::optional<Time> match_time(std::string_view token) {
  auto h = take_digits(token, 1, 2);
  if (!h || token.empty() || token.front() != ':') return std::nullopt;
  token.remove_prefix(1);
  auto m = take_digits(token, 1, 2);
  if (!m || token.empty() || token.front() != ':') return std::nullopt;
  token.remove_prefix(1);
  auto s = take_digits(token, 1, 2);
  if (!s) return std::nullopt;
  return Time{*h, *m, *s};
}

// Only the first three letters count, in any case, so "November" gives 11.
std::optional<unsigned> match_month(std::string_view token) {
  if (token.size() < 3) return std::nullopt;
  std::string prefix = ascii_lower(token.substr(0, 3));
  for (std::size_t i = 0; i < kMonths.size(); ++i)
    if (prefix == kMonths[i]) return static_cast<unsigned>(i + 1);
  return std::nullopt;
}

// Max-Age: an optional "-" and digits; values past the 64-bit range saturate.
std::optional<std::int64_t> parse_delta_seconds(std::string_view s) {
  bool negative = !s.empty() && s.front() == '-';
  if (negative) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  for (char c : s) {
    if (!is_digit(c)) return std::nullopt;
    int digit = c - '0';
    // Testing before multiplying avoids signed overflow. At 922337203685477580 a next digit 7
    // still fits and gives exactly kMax, while 8 saturates. Once at kMax, further digits keep it
    // there, and -kMax is representable too.
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  return negative ? -value : value;
}

}  // namespace

std::optional<chr::sys_seconds> parse_cookie_date(std::string_view text) {
  std::optional<Time> time;
  std::optional<int> day, year;
  std::optional<unsigned> month;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_date_delimiter(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_date_delimiter(static_cast<unsigned char>(text[i]))) ++i;
    std::string_view token = text.substr(start, i - start);
    if (token.empty()) continue;
    // The order of these tests matters. Time goes first because take_digits would accept the "08"
    // of "08:49:37" as a day. Day goes before year, so in "06-Nov-94" the 06 becomes the day and
    // the 94 the year. Each field keeps its first match, and a token that fits no open field is
    // skipped.
    if (!time) {
      if ((time = match_time(token))) continue;
    }
    if (!day) {
      // Works on a copy because take_digits advances its argument, and the later tests need the
      // whole token.
      std::string_view rest = token;
      if ((day = take_digits(rest, 1, 2))) continue;
    }
    if (!month) {
      if ((month = match_month(token))) continue;
    }
    if (!year) {
      std::string_view rest = token;
      if ((year = take_digits(rest, 2, 4))) continue;
    }
  }
  if (!time || !day || !month || !year) return std::nullopt;
  int y = *year;
  // 94 becomes 1994 and 69 becomes 2069. A three-digit year such as 150 is left alone and fails
  // the 1601 limit below.
  if (y >= 70 && y <= 99) y += 1900;
  if (y >= 0 && y <= 69) y += 2000;
  if (*day < 1 || *day > 31 || y < 1601 || time->hour > 23 || time->minute > 59 ||
      time->second > 59)
    return std::nullopt;
  chr::year_month_day date{chr::year(y), chr::month(*month), chr::day(static_cast<unsigned>(*day))};
  if (!date.ok()) return std::nullopt;  // 31 April, 29 February of a common year
  return chr::sys_days(date) + chr::hours(time->hour) + chr::minutes(time->minute) +
         chr::seconds(time->second);
}

std::string format_http_date(chr::sys_seconds when) {
  // Rounds down rather than toward zero, so an instant before 1970 still gets the right day and a
  // time of day that is not negative.
  chr::sys_days days = chr::floor<chr::days>(when);
  chr::year_month_day date(days);
  chr::hh_mm_ss clock(when - days);
  char buf[40];
  std::snprintf(
      buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d GMT",
      kDayNames[chr::weekday(days).c_encoding()].data(), static_cast<unsigned>(date.day()),
      kMonthNames[static_cast<unsigned>(date.month()) - 1].data(), static_cast<int>(date.year()),
      static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
      static_cast<int>(clock.seconds().count()));
  return buf;
}

std::optional<SetCookie> parse_set_cookie(std::string_view line) {
  if (first_invalid_utf8(line) || has_control_character(line)) return std::nullopt;
  std::size_t semi = line.find(';');
  // Without a semicolon `semi` is npos and the pair is the whole line. Only the first "=" splits
  // it, so "a=b=c" has the value "b=c".
  std::string_view pair = line.substr(0, semi);
  std::size_t eq = pair.find('=');
  // Lines without a name ("=v" or "v") are ignored, as RFC 6265 has it; a nameless cookie
  // would be sent as a bare value that servers read differently.
  if (eq == std::string_view::npos) return std::nullopt;
  SetCookie cookie;
  cookie.name = trim_wsp(pair.substr(0, eq));
  cookie.value = trim_wsp(pair.substr(eq + 1));
  if (cookie.name.empty() || cookie.name.size() + cookie.value.size() > kMaxNameValueBytes)
    return std::nullopt;

  CookieAttributes& a = cookie.attributes;
  std::string_view rest =
      semi == std::string_view::npos ? std::string_view() : line.substr(semi + 1);
  while (!rest.empty()) {
    std::size_t end = rest.find(';');
    std::string_view av = rest.substr(0, end);
    // Advanced before any `continue` below, so a skipped attribute cannot stall the loop.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    std::size_t av_eq = av.find('=');
    std::string_view name = trim_wsp(av.substr(0, av_eq));
    std::string_view value =
        av_eq == std::string_view::npos ? std::string_view() : trim_wsp(av.substr(av_eq + 1));
    // Skipping happens before the name is looked at, so an overlong Path leaves an earlier Path in
    // place, unlike a short invalid one.
    if (name.empty() || value.size() > kMaxAttributeValueBytes) continue;

    if (iequals(name, "Expires")) {
      // An unreadable date keeps the value of an earlier Expires; Max-Age behaves the same way.
      if (auto when = parse_cookie_date(value)) a.expires = *when;
    } else if (iequals(name, "Max-Age")) {
      if (auto seconds = parse_delta_seconds(value)) a.max_age = *seconds;
    } else if (iequals(name, "Domain")) {
      if (!value.empty() && value.front() == '.') value.remove_prefix(1);
      if (!value.empty()) a.domain = ascii_lower(value);
    } else if (iequals(name, "Path")) {
      // An invalid Path resets an earlier one: the last Path attribute decides.
      if (!value.empty() && value.front() == '/')
        a.path = std::string(value);
      else
        a.path.reset();
    } else if (iequals(name, "Secure")) {
      // The flag's presence is enough: "Secure=false" sets it as well.
      a.secure = true;
    } else if (iequals(name, "HttpOnly")) {
      a.http_only = true;
    } else if (iequals(name, "Partitioned")) {
      a.partitioned = true;
    } else if (iequals(name, "SameSite")) {
      // Stored in canonical spelling whatever case was received. An unknown value clears an
      // earlier SameSite.
      if (iequals(value, "Strict"))
        a.same_site = "Strict";
      else if (iequals(value, "Lax"))
        a.same_site = "Lax";
      else if (iequals(value, "None"))
        a.same_site = "None";
      else
        a.same_site.reset();
    }
  }
  return cookie;
}

std::string format_set_cookie(const SetCookie& cookie) {
  const CookieAttributes& a = cookie.attributes;
  std::string out = cookie.name + "=" + cookie.value;
  if (a.http_only) out += "; HttpOnly";
  if (a.same_site) out += "; SameSite=" + *a.same_site;
  if (a.partitioned) out += "; Partitioned";
  if (a.secure) out += "; Secure";
  if (a.path) out += "; Path=" + *a.path;
  if (a.domain) out += "; Domain=" + *a.domain;
  if (a.max_age) out += "; Max-Age=" + std::to_string(*a.max_age);
  if (a.expires) out += "; Expires=" + format_http_date(*a.expires);
  return out;
}

}  // namespace zembra::cookies
