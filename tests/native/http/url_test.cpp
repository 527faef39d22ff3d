/*
 * Runs the URL parser over tables that pair an input with its serialised form or its failure text.
 * A shared helper parses each row of the absolute and relative tables and picks the expected
 * outcome from the first character of the wanted text. The relative table parses its own base
 * first and passes it along with each row. Request text goes through a second entry point that
 * takes no base, so that test judges its rows itself by the same marker.
 */
#include "http/url.hpp"

#include <gtest/gtest.h>

namespace zembra::http {
namespace {

// Each row: the input, and what it serialises to or the reason it fails ("!reason").
struct Row {
  // Views, not copies: the rows here point at string literals, which outlive every test. A row
  // built from a temporary string would dangle.
  std::string_view input;
  // The leading '!' cannot clash with a successful result, because a serialised URL starts with
  // its scheme and a scheme starts with a letter.
  std::string_view want;
};

// ASSERT_ returns from this helper only, so one bad row is reported and the caller's loop still
// goes on to the next.
void check(const Row& row, const Url* base) {
  auto url = parse_url(row.input, base);
  if (row.want.starts_with('!')) {
    // The message is evaluated only when the assertion fails, which is just when there is a URL
    // whose href() can be read.
    ASSERT_FALSE(url) << '"' << row.input << "\" gave " << url->href();
    // Dropping the marker leaves the whole reason, compared exactly: "!empty host" must give
    // "empty host".
    EXPECT_EQ(url.error(), row.want.substr(1)) << '"' << row.input << '"';
  } else {
    ASSERT_TRUE(url) << '"' << row.input << "\": " << url.error();
    EXPECT_EQ(url->href(), row.want) << '"' << row.input << '"';
  }
}

TEST(UrlParse, AbsoluteUrlsFollowBrowserRules) {
  for (const Row& row : std::initializer_list<Row>{
           // Host case, default ports, an empty path.
           {"HTTP://EXAMPLE.com:80", "http://example.com/"},
           {"https://Example.COM:443/A", "https://example.com/A"},
           {"https://example.com:0443/", "https://example.com/"},
           {"http://example.com:8080/", "http://example.com:8080/"},
           {"http://example.com:/", "http://example.com/"},
           // Spaces and other characters are percent-encoded per component; '%' stays.
           {"http://h/a b/%zz?c d'e#f g`", "http://h/a%20b/%zz?c%20d%27e#f%20g%60"},
           {"http://h/ä?ä#ä", "http://h/%C3%A4?%C3%A4#%C3%A4"},
           {"http://h/{x}|^", "http://h/%7Bx%7D|^"},
           {"  http://h/\t\na  ", "http://h/a"},
           // Backslashes are slashes in http and https; any number of slashes after the scheme.
           {"http:\\\\h\\a\\b", "http://h/a/b"},
           {"https:h/x", "https://h/x"},
           {"http:///h/x", "http://h/x"},
           // Dot segments, also percent-encoded ones.
           {"http://h/a/./b/../c", "http://h/a/c"},
           {"http://h/a/%2e%2E/b/.%2e", "http://h/"},
           {"http://h/..", "http://h/"},
           // Credentials: a later '@' belongs to the host part; the rest is encoded.
           {"http://us er:p@ss@h/", "http://us%20er:p%40ss@h/"},
           {"http://:@h/", "http://h/"},
           // IPv4 in all the forms browsers read; IPv6 shortened.
           {"http://0x7f.1/", "http://127.0.0.1/"},
           {"http://2130706433/", "http://127.0.0.1/"},
           {"http://0177.0.0.01/", "http://127.0.0.1/"},
           {"http://127.1./", "http://127.0.0.1/"},
           {"http://[0:0:0:0:0:0:0:1]:8080/", "http://[::1]:8080/"},
           {"http://[2001:DB8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
           {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
           // International names become punycode (non-transitional: ß stays ß).
           {"http://Bücher.example/", "http://xn--bcher-kva.example/"},
           {"http://faß.de/", "http://xn--fa-hia.de/"},
           {"http://%62%C3%BCcher.example/", "http://xn--bcher-kva.example/"},
           // Other schemes parse but keep their host and path as written.
           {"file:///etc/hostname", "file:///etc/hostname"},
           {"file://localhost/etc", "file:///etc"},
           {"foo://Bar.example/x y", "foo://Bar.example/x%20y"},
           {"mailto:Someone@Example.com", "mailto:Someone@Example.com"},
           // Failures.
           {"example.com/path", "!relative URL without a base"},
           {"", "!relative URL without a base"},
           {"http://", "!empty host"},
           {"http://user@/x", "!empty host"},
           {"http://h:65536/", "!invalid port number"},
           {"http://h:8o/", "!invalid port number"},
           {"http://exa mple.com/", "!invalid domain character"},
           {"http://a%25b/", "!invalid domain character"},
           {"http://a<b/", "!invalid domain character"},
           {"http://[::1/", "!invalid IPv6 address"},
           {"http://[1:2:3:4:5:6:7:8:9]/", "!invalid IPv6 address"},
           {"http://[::1::2]/", "!invalid IPv6 address"},
           {"http://1.2.3.256/", "!invalid IPv4 address"},
           {"http://1.2.3.4.5/", "!invalid IPv4 address"},
           {"http://0x100000000/", "!invalid IPv4 address"},
           {"http://xn--a.example/", "!invalid international domain name"},
       })
    check(row, nullptr);
}

TEST(UrlParse, RelativeReferencesResolveAgainstTheBase) {
  auto base = parse_url("http://h:8080/a/b?q#f");
  // The loop dereferences the base for each row, so a failed parse has to end the test here.
  ASSERT_TRUE(base);
  for (const Row& row : std::initializer_list<Row>{
           {"c", "http://h:8080/a/c"},
           {"/c", "http://h:8080/c"},
           {"../../../c", "http://h:8080/c"},
           {"?x", "http://h:8080/a/b?x"},
           {"#g", "http://h:8080/a/b?q#g"},
           {"", "http://h:8080/a/b?q"},
           {"//other/p", "http://other/p"},
           {"\\\\other\\p", "http://other/p"},
           {"http:c", "http://h:8080/a/c"},
           {"https://x", "https://x/"},
           {"file:///etc/hostname", "file:///etc/hostname"},
           {"//", "!empty host"},
       })
    check(row, &*base);
}

TEST(UrlParse, PortAndOriginHelpers) {
  auto url = parse_url("https://user:pw@h/p?q#frag");
  ASSERT_TRUE(url);
  // No port is written in this URL, so 443 comes from the https scheme.
  EXPECT_EQ(url->effective_port(), 443);
  EXPECT_EQ(url->href_without_fragment(), "https://user:pw@h/p?q");
  EXPECT_EQ(parse_url("http://h:81/")->effective_port(), 81);
  // A scheme without a known default port yields no value rather than zero.
  EXPECT_FALSE(parse_url("foo://h/")->effective_port());
}

TEST(RequestUrl, SchemeIsAddedOnlyWhenTheTextHasNone) {
  for (const Row& row : std::initializer_list<Row>{
           {"  example.com/a  ", "http://example.com/a"},
           {"localhost:8080", "http://localhost:8080/"},
           {"\xC2\xA0https://example.com\xE3\x80\x80", "https://example.com/"},
           {"127.0.0.1/x?y=1", "http://127.0.0.1/x?y=1"},
           {"", "!Enter a URL to send the request"},
           {" \t\n\xE2\x80\x83", "!Enter a URL to send the request"},
           // "://" further on stops the scheme from being added.
           {" example.com/?next=http://x ",
            "!Invalid URL \"example.com/?next=http://x\": relative URL without a base"},
           {"http://exa mple.com",
            "!Invalid URL \"http://exa mple.com\": invalid domain character"},
           {"h:99999", "!Invalid URL \"h:99999\": invalid port number"},
       }) {
    auto url = parse_request_url(row.input);
    if (row.want.starts_with('!')) {
      ASSERT_FALSE(url) << '"' << row.input << '"';
      EXPECT_EQ(url.error(), row.want.substr(1));
    } else {
      ASSERT_TRUE(url) << '"' << row.input << "\": " << url.error();
      EXPECT_EQ(url->href(), row.want);
    }
  }
}

}  // namespace
}  // namespace zembra::http
