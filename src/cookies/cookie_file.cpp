/*
 * Turns the jar's cookies into a JSON array and back. Loading parses entry by entry, restores the
 * good ones into the jar and copies the file aside when there was a problem; saving lets the jar
 * choose the cookies, then formats and writes them from its callback. `parse_entry` and
 * `format_cookie_file` must agree on the four keys and their shapes, or a saved file will not read
 * back.
 */
#include "cookies/cookie_file.hpp"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "lib/files.hpp"
#include "lib/text.hpp"

namespace zembra::cookies {

namespace chr = std::chrono;
namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Flooring to days gives the date and the remainder gives the clock. This also holds before 1970:
// one second before the epoch is "1969-12-31T23:59:59Z".
std::string format_utc(chr::sys_seconds when) {
  chr::sys_days days = chr::floor<chr::days>(when);
  chr::year_month_day date(days);
  chr::hh_mm_ss clock(when - days);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return buf;
}

// Exactly the form format_utc writes: "2031-01-02T03:04:05Z".
std::optional<chr::sys_seconds> parse_utc(std::string_view s) {
  // A "d" stands for a digit and every other character for itself. The length is checked first, so
  // both strings can be indexed together.
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
  if (s.size() != kShape.size()) return std::nullopt;
  for (std::size_t i = 0; i < s.size(); ++i) {
    bool digit = s[i] >= '0' && s[i] <= '9';
    if (kShape[i] == 'd' ? !digit : s[i] != kShape[i]) return std::nullopt;
  }
  // Runs only on positions already known to be digits, so it needs no error path; four digits
  // cannot overflow an int.
  auto number = [&](std::size_t at, std::size_t len) {
    int v = 0;
    for (std::size_t i = at; i < at + len; ++i) v = v * 10 + (s[i] - '0');
    return v;
  };
  chr::year_month_day date{chr::year(number(0, 4)), chr::month(number(5, 2)),
                           chr::day(number(8, 2))};
  int h = number(11, 2), m = number(14, 2), sec = number(17, 2);
  // The shape lets impossible values through, such as "2031-02-30" or hour 24, so they are refused
  // here. A leap second (":60") is refused too.
  if (!date.ok() || h > 23 || m > 59 || sec > 59) return std::nullopt;
  return chr::sys_days(date) + chr::hours(h) + chr::minutes(m) + chr::seconds(sec);
}

// The name stamp of a kept copy, as the web UI stamps the copies of its stores: the ISO time
// without its separators, "20250314T101502123Z".
std::string copy_stamp(chr::system_clock::time_point at) {
  auto ms = chr::floor<chr::milliseconds>(at);
  chr::sys_days days = chr::floor<chr::days>(ms);
  chr::year_month_day date(days);
  chr::hh_mm_ss clock(ms - days);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02u%02uT%02d%02d%02d%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()),
                static_cast<int>(clock.subseconds().count()));
  return buf;
}

// The double braces build an object with one member, such as {"HostOnly": "a.example"}, while the
// two kinds without a domain are plain strings. `parse_entry` accepts exactly these four forms.
ordered_json domain_json(const StoredCookie& c) {
  switch (c.domain_kind) {
    case DomainKind::HostOnly:
      return {{"HostOnly", c.domain}};
    case DomainKind::Suffix:
      return {{"Suffix", c.domain}};
    case DomainKind::NotPresent:
      return "NotPresent";
    case DomainKind::Empty:
      return "Empty";
  }
  return "NotPresent";
}

// Checks that all four keys exist before reading any of them, because `[]` on a const JSON object
// must not be given a missing key. Each error quotes the offending value, and the caller adds the
// entry's position.
Result<StoredCookie> parse_entry(const json& entry) {
  if (!entry.is_object()) return std::unexpected(std::string("an entry is not an object"));
  for (const char* key : {"raw_cookie", "path", "domain", "expires"})
    if (!entry.contains(key)) return std::unexpected("missing field `" + std::string(key) + "`");

  const json& raw = entry["raw_cookie"];
  std::optional<SetCookie> parsed;
  if (raw.is_string()) parsed = parse_set_cookie(raw.get_ref<const std::string&>());
  if (!parsed) return std::unexpected("bad raw_cookie " + raw.dump());
  // Only the name, value and attributes come from the raw cookie. The effective path, domain and
  // expiry have members of their own, because they may have been derived from the request that set
  // the cookie.
  StoredCookie c;
  c.name = std::move(parsed->name);
  c.value = std::move(parsed->value);
  c.attributes = std::move(parsed->attributes);

  const json& path = entry["path"];
  if (!path.is_array() || path.size() != 2 || !path[0].is_string() || !path[1].is_boolean())
    return std::unexpected("bad path " + path.dump());
  c.path = path[0].get<std::string>();
  c.path_from_attribute = path[1].get<bool>();

  const json& domain = entry["domain"];
  // Comparing JSON of another type with a string is simply false, so an object falls through to
  // the branches below.
  if (domain == "NotPresent") {
    c.domain_kind = DomainKind::NotPresent;
  } else if (domain == "Empty") {
    c.domain_kind = DomainKind::Empty;
  } else if (domain.is_object() && domain.size() == 1 && domain.begin().value().is_string() &&
             (domain.contains("HostOnly") || domain.contains("Suffix"))) {
    // With exactly one member and one of the two keys present, `begin()` must be that key's value.
    c.domain_kind = domain.contains("HostOnly") ? DomainKind::HostOnly : DomainKind::Suffix;
    c.domain = domain.begin().value().get<std::string>();
  } else {
    return std::unexpected("bad domain " + domain.dump());
  }

  // "SessionEnd" leaves `expiry` empty, which is how a session cookie is marked.
  const json& expires = entry["expires"];
  if (expires != "SessionEnd") {
    std::optional<chr::sys_seconds> at;
    if (expires.is_object() && expires.size() == 1 && expires.contains("AtUtc") &&
        expires["AtUtc"].is_string())
      at = parse_utc(expires["AtUtc"].get_ref<const std::string&>());
    if (!at) return std::unexpected("bad expires " + expires.dump());
    c.expiry = *at;
  }
  return c;
}

}  // namespace

fs::path cookie_file_path(const fs::path& data_dir) { return data_dir / "cookies.json"; }

Result<std::string> format_cookie_file(const std::vector<StoredCookie>& cookies) {
  ordered_json doc = ordered_json::array();
  for (const StoredCookie& c : cookies) {
    ordered_json entry = ordered_json::object();
    entry["raw_cookie"] = format_set_cookie({c.name, c.value, c.attributes});
    entry["path"] = ordered_json::array({c.path, c.path_from_attribute});
    entry["domain"] = domain_json(c);
    // Both branches are spelled as `ordered_json` because the conditional operator needs one
    // common type.
    entry["expires"] =
        c.expiry ? ordered_json{{"AtUtc", format_utc(*c.expiry)}} : ordered_json("SessionEnd");
    doc.push_back(std::move(entry));
  }
  try {
    return doc.dump(2) + "\n";
  } catch (const json::exception& e) {  // text that is not UTF-8
    return std::unexpected("Could not serialise the cookies: " + std::string(e.what()));
  }
}

ParsedCookieFile parse_cookie_file(std::string_view text) {
  ParsedCookieFile out;
  // The last argument turns exceptions off, so malformed text gives a discarded value instead of a
  // throw.
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) {
    out.problem = "not JSON";
  } else if (!doc.is_array()) {
    out.problem = "not a JSON array";
  } else {
    // A bad entry does not stop the loop: later good entries are still collected, and only the
    // first problem is kept. Positions count from 1, so a fault at index 1 is reported as "entry
    // 2".
    for (std::size_t i = 0; i < doc.size(); ++i) {
      auto c = parse_entry(doc[i]);
      if (c)
        out.cookies.push_back(std::move(*c));
      else if (!out.problem)
        out.problem = "entry " + std::to_string(i + 1) + ": " + clip_text(c.error());
    }
  }
  return out;
}

LoadedCookies load_cookie_jar(const fs::path& data_dir, CookieJar::Clock clock,
                              chr::system_clock::time_point now) {
  LoadedCookies out{std::make_shared<CookieJar>(std::move(clock)), std::nullopt};
  const fs::path file = cookie_file_path(data_dir);
  auto text = read_own_file(file);
  // The read succeeded but there is no file, so there is nothing to restore or report and saves
  // stay allowed.
  if (text && !*text) return out;
  std::string problem;
  if (text) {
    ParsedCookieFile parsed = parse_cookie_file(**text);
    // Done before looking at the problem, so a partly bad file still yields its good cookies.
    out.jar->restore(std::move(parsed.cookies));
    if (!parsed.problem) return out;
    problem = std::move(*parsed.problem);
  } else {
    problem = std::move(text).error();
  }
  // The next save replaces the file, so what could not be read is kept first, or never replaced.
  const std::string lead = "cookies.json could not be read whole (" + problem + ")";
  const fs::path copy = data_dir / ("cookies.json.corrupt-" + copy_stamp(now));
  // The copy has to be made before the jar is handed out, since the caller's first save could
  // replace the file. If it fails, holding the saves protects the only copy.
  if (Status kept = copy_file_aside(file, copy); !kept) {
    out.jar->hold_saves(
        "Cookie changes are not saved until Zembra restarts: cookies.json could not be read "
        "whole nor copied aside");
    // A file that could not be read cannot be copied either, for the same reason.
    std::string why = kept.error() == problem ? "" : " (" + kept.error() + ")";
    out.notice = lead + " nor copied aside" + why +
                 ", so it is left untouched and cookie changes will not be saved until Zembra "
                 "restarts";
    return out;
  }
  out.notice = lead + ", so a copy was kept as " + copy.string();
  return out;
}

Status save_cookie_jar(const fs::path& data_dir, CookieJar& jar) {
  // Formatting happens inside the callback, so a formatting error counts as a failed write and the
  // jar will not treat that state as saved.
  return jar.save_with([&](const std::vector<StoredCookie>& cookies) -> Status {
    auto text = format_cookie_file(cookies);
    if (!text) return std::unexpected(text.error());
    return write_file_atomically(cookie_file_path(data_dir), *text);
  });
}

}  // namespace zembra::cookies
