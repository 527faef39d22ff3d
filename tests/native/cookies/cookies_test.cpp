/*
 * Runs Set-Cookie lines through a cookie jar and checks what is kept, listed and sent back. Lines
 * enter through store_from_response; results are read with snapshot (stored entries), list_cookies
 * (records) and cookie_header_for (the Cookie value for a request). Each jar takes its time from a
 * callback, so expiry follows the test's clock and not the machine's. One test replays a JSON
 * table of cases, and the last ones check the text forms of records, Set-Cookie lines and dates.
 * Jars are local to a test or to one round of its loop, so no cookie carries over between tests.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "cookies/cookie_jar.hpp"
#include "cookies/set_cookie.hpp"

namespace zembra::cookies {
namespace {

namespace chr = std::chrono;
using nlohmann::json;

// Noon UTC on 15 June 2030. The table's nowUnix must equal it, and the dated cookie in the expiry
// test is written against it: 12:00:20 is 20 seconds later.
constexpr chr::sys_seconds kNow = chr::sys_days(chr::year(2030) / 6 / 15) + chr::hours(12);

json read_table() {
  std::ifstream in(std::string(ZEMBRA_COOKIE_FIXTURES) + "/table.json");
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions turned off, a missing file (empty text) or broken JSON gives a discarded
  // value. That is not an object, so the caller's first assertion reports it.
  return json::parse(text.str(), nullptr, false);
}

// Joins two views of the jar: the records supply the order and most fields, and the snapshot
// supplies host-only, which a record does not carry.
json stored_as_json(const CookieJar& jar) {
  json out = json::array();
  std::vector<StoredCookie> all = jar.snapshot();
  for (const CookieRecord& r : list_cookies(jar)) {
    // Domain, path and name together pick out one cookie. By name alone, two cookies stored under
    // different paths would be confused.
    auto it = std::ranges::find_if(all, [&](const StoredCookie& c) {
      return c.domain == r.domain && c.path == r.path && c.name == r.name;
    });
    // The end check comes first, so a record with no match in the snapshot reads as false and the
    // end iterator is not dereferenced.
    bool host_only = it != all.end() && it->domain_kind == DomainKind::HostOnly;
    out.push_back({{"domain", r.domain},
                   {"path", r.path},
                   {"name", r.name},
                   {"value", r.value},
                   {"hostOnly", host_only},
                   {"secure", r.secure},
                   {"httpOnly", r.httpOnly},
                   {"expires", r.expires ? json(*r.expires) : json(nullptr)}});
  }
  return out;
}

// table.json holds what tough-cookie stores and sends for each case (generate.mjs); the jar must
// give the same, in the same order, except where a case records our own answer under "ours".
TEST(CookieOracle, TheJarAgreesWithToughCookieOnTheSharedTable) {
  const json table = read_table();
  ASSERT_TRUE(table.is_object()) << "tests/fixtures/cookies/table.json is missing or not JSON";
  const chr::sys_seconds now{chr::seconds(table["nowUnix"].get<std::int64_t>())};
  ASSERT_EQ(now, kNow);
  // A floor on the number of cases, so that an emptied table cannot pass by looping over nothing.
  ASSERT_GE(table["cases"].size(), 20u);

  for (const json& c : table["cases"]) {
    const std::string name = c["name"];
    CookieJar jar([now] { return now; });
    for (const json& s : c["set"])
      jar.store_from_response(s["host"].get<std::string>(), s["https"].get<bool>(),
                              s["path"].get<std::string>(), s["setCookie"].get<std::string>());

    // The two branches differ in value category, so the result is a new json object. Binding it to
    // a const reference keeps it alive for the rest of the iteration.
    const json& ours = c.contains("ours") ? c["ours"] : json::object();
    // Each part is overridden separately: a case may give its own "cookies" and still be held to
    // tough-cookie's "stored", or the other way round.
    const json& want_cookies =
        ours.contains("cookies") ? ours["cookies"] : c["toughCookie"]["cookies"];
    const json& want_stored = ours.contains("stored") ? ours["stored"] : c["toughCookie"]["stored"];
    // The expected Cookie values are paired with the requests by index, so both lists must keep
    // the same order.
    for (std::size_t i = 0; i < c["get"].size(); ++i) {
      const json& g = c["get"][i];
      EXPECT_EQ(jar.cookie_header_for(g["host"].get<std::string>(), g["https"].get<bool>(),
                                      g["path"].get<std::string>()),
                want_cookies[i].get<std::string>())
          << name << ": GET " << g["url"].get<std::string>();
    }
    EXPECT_EQ(stored_as_json(jar), want_stored) << name;
  }
}

TEST(CookieMatching, HostIsMatchedWithoutCaseBracketsOrQuery) {
  CookieJar jar([] { return kNow; });
  // The default path ends before the last slash of the path proper: "/v1/items" gives "/v1". With
  // the query left on, the cut would fall inside it and give "/v1/items?next=/v2".
  jar.store_from_response("API.Example.COM", true, "/v1/items?next=/v2/x#frag", "a=1");
  jar.store_from_response("[::1]", false, "", "b=2");
  std::vector<StoredCookie> all = jar.snapshot();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].domain, "api.example.com");
  EXPECT_EQ(all[0].path, "/v1") << "the query is not part of the default path";
  EXPECT_EQ(all[1].domain, "::1");
  EXPECT_EQ(all[1].path, "/");

  struct Case {
    std::string_view host, path, want;
  };
  // "/v2?/v1/" must not match, because its path is "/v2" and the "/v1/" is query text. The
  // requests are https, so "b=2", stored over plain http, is seen to go out over https too.
  for (auto [host, path, want] : {Case{"api.example.com", "/v1/x", "a=1"},
                                  {"API.EXAMPLE.COM", "/v1?q=1", "a=1"},
                                  {"api.example.com", "/v2?/v1/", ""},
                                  {"::1", "", "b=2"},
                                  {"[::1]", "/any", "b=2"}})
    EXPECT_EQ(jar.cookie_header_for(host, true, path), want) << host << ' ' << path;
}

// The request's host arrives in its ASCII form; a Domain attribute written in Unicode (or in
// another case) names the same domain.
TEST(CookieMatching, InternationalDomainAttributesAreComparedInTheirAsciiForm) {
  struct Case {
    std::string_view line;
    std::string_view stored_domain;  // "" when the cookie is refused
  };
  // The literals are split after the hex escapes because an escape takes in all hex digits that
  // follow, and the "c" or "C" of "cher" is one. The last row's 0xFF byte is not UTF-8, so that
  // domain has no ASCII form.
  for (auto [line, stored] : {Case{"a=1; Domain=b\xC3\xBC"
                                   "cher.de",
                                   "xn--bcher-kva.de"},
                              {"a=1; Domain=.B\xC3\x9C"
                               "CHER.de",
                               "xn--bcher-kva.de"},
                              {"a=1; Domain=xn--bcher-kva.de", "xn--bcher-kva.de"},
                              {"a=1; Domain=other.de", ""},
                              {"a=1; Domain=b\xFF"
                               "cher.de",
                               ""}}) {
    CookieJar jar([] { return kNow; });
    jar.store_from_response("www.xn--bcher-kva.de", false, "/", line);
    std::vector<StoredCookie> all = jar.snapshot();
    if (stored.empty()) {
      EXPECT_TRUE(all.empty()) << line;
      continue;
    }
    ASSERT_EQ(all.size(), 1u) << line;
    EXPECT_EQ(all[0].domain, stored) << line;
    // Asking as a sibling host proves the cookie was stored for the whole domain; a host-only
    // cookie of "www" would not be sent to "shop".
    EXPECT_EQ(jar.cookie_header_for("shop.xn--bcher-kva.de", false, "/"), "a=1") << line;
  }
}

// A plain-http answer can neither overwrite nor shadow a Secure cookie: same name, overlapping
// domain, a path inside the Secure cookie's.
TEST(CookieMatching, PlainHttpLeavesSecureCookiesAlone) {
  struct Case {
    std::string_view host;
    bool https;
    std::string_view line;
    bool stored;
  };
  // Values tell the rows apart: "evil" must be refused and "ok" kept. "/app/deeper" lies inside
  // "/app" and is refused, "/other" does not and is kept; example.org shares no domain with the
  // Secure cookie.
  for (auto [host, https, line, stored] : {
           Case{"example.com", false, "sid=evil; Path=/app", false},
           {"example.com", false, "sid=evil; Path=/app/deeper", false},
           {"www.example.com", false, "sid=evil; Domain=example.com; Path=/app", false},
           {"sub.example.com", false, "sid=evil; Path=/app", false},
           {"example.com", false, "sid=ok; Path=/other", true},
           {"example.com", false, "other=ok; Path=/app", true},
           {"example.org", false, "sid=ok; Path=/app", true},
           {"example.com", true, "sid=ok; Path=/app", true},  // over https it replaces it
       }) {
    CookieJar jar([] { return kNow; });
    jar.store_from_response("example.com", true, "/",
                            "sid=secret; Secure; Domain=example.com; Path=/app");
    // Makes sure the Secure cookie really went in; otherwise the checks on the later line would
    // have nothing to protect.
    ASSERT_EQ(jar.snapshot().size(), 1u);
    jar.store_from_response(host, https, "/", line);
    std::vector<StoredCookie> all = jar.snapshot();
    auto holds = [&](std::string_view value) {
      return std::any_of(all.begin(), all.end(),
                         [&](const StoredCookie& c) { return c.value == value; });
    };
    EXPECT_EQ(holds("ok"), stored) << host << ' ' << line;
    EXPECT_FALSE(holds("evil")) << host << ' ' << line;
    // In the https row the new cookie is host-only and the old one is not, yet both are sid,
    // example.com, "/app", so the new one takes the old one's place.
    EXPECT_EQ(holds("secret"), !https) << host << ' ' << line;
  }
}

TEST(CookieMatching, LinesTheJarRefusesToKeep) {
  CookieJar jar([] { return kNow; });
  const std::string big_value(kMaxNameValueBytes, 'v');
  struct Case {
    std::string line;
    bool kept;
  };
  // The limit counts name and value without the "=": "ok" plus the limit less 2 is exactly at it
  // and kept, while "toolong" plus a full-size value is 7 bytes over. The NUL is added as a
  // separate string because a literal would end there.
  for (const auto& [line, kept] : {
           Case{"ok=" + std::string(kMaxNameValueBytes - 2, 'v'), true},
           {"toolong=" + big_value, false},
           {"latin1=caf\xe9", false},  // not UTF-8: it could never be saved
           {"utf8=caf\xc3\xa9", true},
           {"tab=a\tb", true},
           {"nul=a" + std::string(1, '\0') + "b", false},
           {"del=a\x7f", false},
           {"p=1; Path=/" + std::string(kMaxAttributeValueBytes, 'x'), true},  // Path skipped
       }) {
    // Emptied before each line, so the size afterwards speaks for that line alone. The last row's
    // cookie is still there after the loop.
    clear_cookies(jar);
    jar.store_from_response("example.com", true, "/", line);
    EXPECT_EQ(list_cookies(jar).size(), kept ? 1u : 0u) << line.substr(0, 40);
  }
  EXPECT_EQ(list_cookies(jar).at(0).path, "/") << "an over-long attribute value is skipped";
}

TEST(CookieMatching, CookiesStopBeingSentAndListedWhenTheyExpire) {
  // The jar's callback holds its own copy of this pointer, so the test can move the jar's clock
  // forward by adding seconds to the shared number.
  auto now = std::make_shared<std::atomic<std::int64_t>>(kNow.time_since_epoch().count());
  CookieJar jar([now] { return chr::sys_seconds(chr::seconds(now->load())); });
  jar.store_from_response("example.com", false, "/", "short=1; Max-Age=10");
  jar.store_from_response("example.com", false, "/",
                          "dated=1; Expires=Sat, 15 Jun 2030 12:00:20 GMT");
  jar.store_from_response("example.com", false, "/", "session=1");
  EXPECT_EQ(jar.cookie_header_for("example.com", false, "/"), "short=1; dated=1; session=1");

  *now += 10;
  // The clock now stands exactly at the end of Max-Age=10. The moment of expiry already counts as
  // expired, and the same holds for the dated cookie at 12:00:20 below.
  EXPECT_EQ(jar.cookie_header_for("example.com", false, "/"), "dated=1; session=1");
  ASSERT_EQ(list_cookies(jar).size(), 2u);
  *now += 10;
  EXPECT_EQ(jar.cookie_header_for("example.com", false, "/"), "session=1");
  std::vector<CookieRecord> left = list_cookies(jar);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].expires, std::nullopt);
}

TEST(CookieJarEdits, RemoveTakesExactlyTheListedDomainPathAndName) {
  CookieJar jar([] { return kNow; });
  jar.store_from_response("www.example.com", false, "/a/b", "host=1");
  jar.store_from_response("www.example.com", false, "/", "dom=1; Domain=example.com");
  jar.store_from_response("www.example.com", false, "/", "Dom=1; Domain=example.com");

  struct Case {
    std::string_view domain, path, name;
    std::size_t left;
  };
  // The counts run on from row to row, starting at three cookies. The near misses leave 3, then
  // the two exact matches leave 2 and 1, and repeating the last removal changes nothing.
  for (auto [domain, path, name, left] : {Case{"example.com", "/a", "host", 3},  // wrong domain
                                          {"www.example.com", "/", "host", 3},   // wrong path
                                          {"www.example.com", "/a/b", "host", 3},
                                          {"example.com", "/", "DOM", 3},  // names keep case
                                          {".example.com", "/", "dom", 3},
                                          {"www.example.com", "/a", "host", 2},
                                          {"example.com", "/", "dom", 1},
                                          {"example.com", "/", "dom", 1}}) {
    remove_cookie(jar, domain, path, name);
    EXPECT_EQ(list_cookies(jar).size(), left) << domain << ' ' << path << ' ' << name;
  }
  EXPECT_EQ(list_cookies(jar).at(0).name, "Dom");
  clear_cookies(jar);
  EXPECT_TRUE(list_cookies(jar).empty());
  EXPECT_EQ(jar.cookie_header_for("www.example.com", false, "/"), "");
}

TEST(CookieRecordJson, KeysInTheListedOrder) {
  // The ordered type keeps keys as they were inserted; plain json would sort them and hide a
  // change of order.
  nlohmann::ordered_json j = CookieRecord{"a", "1", "example.com", "/", true, false, 1907755200};
  EXPECT_EQ(j.dump(), R"({"name":"a","value":"1","domain":"example.com","path":"/","secure":true,)"
                      R"("httpOnly":false,"expires":1907755200})");
  j = CookieRecord{"b", "", "", "/", false, true, std::nullopt};
  EXPECT_EQ(j.dump(),
            R"({"name":"b","value":"","domain":"","path":"/","secure":false,"httpOnly":true,)"
            R"("expires":null})");
}

TEST(SetCookieForm, AttributesAreWrittenInOneOrderAndReadBack) {
  // The value holds an "=" itself, so reading the text back must split at the first one.
  SetCookie c{"sid", "a=b",
              CookieAttributes{true, "Lax", true, true, "/p", "example.com", 3600,
                               chr::sys_days(chr::year(2031) / 1 / 2) + chr::hours(3) +
                                   chr::minutes(4) + chr::seconds(5)}};
  const std::string text = format_set_cookie(c);
  EXPECT_EQ(text,
            "sid=a=b; HttpOnly; SameSite=Lax; Partitioned; Secure; Path=/p; Domain=example.com; "
            "Max-Age=3600; Expires=Thu, 02 Jan 2031 03:04:05 GMT");
  EXPECT_EQ(parse_set_cookie(text), c);
  // Received in any order and case, it is written in the one order.
  EXPECT_EQ(
      format_set_cookie(*parse_set_cookie(
          "sid=a=b; expires=Thu, 02-Jan-2031 03:04:05 GMT; max-age=3600; domain=.EXAMPLE.com; "
          "path=/p; secure; partitioned; samesite=lax; httponly")),
      text);
  // An unknown SameSite word and a Max-Age that is not a plain integer are each dropped, and the
  // cookie itself stays.
  EXPECT_EQ(format_set_cookie(*parse_set_cookie("x=1; SameSite=sometimes; Max-Age=1e3")), "x=1");
  // A Max-Age too large for 64 bits is held at the largest signed value instead of wrapping or
  // being dropped.
  EXPECT_EQ(format_set_cookie(*parse_set_cookie("x=1; Max-Age=99999999999999999999999")),
            "x=1; Max-Age=9223372036854775807");
}

TEST(SetCookieForm, HttpDatesRoundTripAcrossTheYearsAJarKeeps) {
  // Covers both ends of the range, the zero of the Unix clock and a leap day in a century year:
  // 2000 divides by 400, so it has a 29 February, while 2100 below does not.
  for (chr::sys_seconds t :
       {chr::sys_seconds(chr::sys_days(chr::year(1601) / 1 / 1)), chr::sys_seconds{},
        chr::sys_seconds(chr::seconds(951782400)),  // 29 Feb 2000
        kNow, kLatestExpiry}) {
    std::string text = format_http_date(t);
    EXPECT_EQ(parse_cookie_date(text), t) << text;
  }
  EXPECT_EQ(format_http_date(kLatestExpiry), "Fri, 31 Dec 9999 23:59:59 GMT");
  EXPECT_EQ(parse_cookie_date("29 Feb 2100 00:00:00"), std::nullopt) << "2100 is not a leap year";
}

}  // namespace
}  // namespace zembra::cookies
