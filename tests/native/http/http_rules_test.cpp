// The engine's rules that need no network: request building, body capture, reason phrases,
// error chains and the client summary of the "prepare" trace.
#include <gtest/gtest.h>

#include <random>

#include "http/body_buffer.hpp"
#include "http/outgoing.hpp"
#include "http/reply.hpp"
#include "http/trace_text.hpp"
#include "http/transfer.hpp"
#include "lib/text.hpp"
#include "support/servers.hpp"

namespace zembra::http {
namespace {

SendRequest request_with(std::string method, std::string url, HeaderList headers = {},
                         RequestBody body = {}) {
  SendRequest r;
  r.id = "t";
  r.method = std::move(method);
  r.url = std::move(url);
  r.headers = std::move(headers);
  r.body = std::move(body);
  return r;
}

TEST(Method, TrimmedUpperCasedAndCheckedAsAToken) {
  struct Case {
    std::string_view given;
    std::string_view want;  // "!" + error
  };
  for (const Case& c : std::initializer_list<Case>{
           {"get", "GET"},
           {" \tpost\n", "POST"},
           {"M-Search", "M-SEARCH"},
           {"\xE2\x80\x83patch\xC2\xA0", "PATCH"},
           {"po\xC5\xBFt", "POST"},  // long s upper-cases to S
           {"", "!Invalid method: "},
           {"  ", "!Invalid method:   "},
           {"GE T", "!Invalid method: GE T"},
           {"G\xC3\x84T", "!Invalid method: G\xC3\x84T"},
           {"GET/", "!Invalid method: GET/"},
       }) {
    auto m = normalize_method(c.given);
    if (c.want.starts_with('!')) {
      ASSERT_FALSE(m) << '"' << c.given << '"';
      EXPECT_EQ(m.error(), c.want.substr(1));
    } else {
      ASSERT_TRUE(m) << '"' << c.given << '"';
      EXPECT_EQ(*m, c.want);
    }
  }
}

TEST(Outgoing, HeadersAreCheckedSkippedAndGroupedByName) {
  struct Case {
    HeaderList given;
    std::string_view want;  // the built list as "name=value|...", or "!" + error
  };
  for (const Case& c : std::initializer_list<Case>{
           {{{"  ", "skipped"}, {" X-A ", " kept as given "}}, "X-A= kept as given "},
           {{{"A", "1"}, {"B", "2"}, {"a", "3"}}, "A=1|a=3|B=2"},
           {{{"X-Empty", ""}, {"X-Tab", "a\tb"}, {"X-Latin", "caf\xE9"}},
            "X-Empty=|X-Tab=a\tb|X-Latin=caf\xE9"},
           {{{"Bad Name", "v"}}, "!Invalid header name: Bad Name"},
           {{{"X(y)", "v"}}, "!Invalid header name: X(y)"},
           {{{" X-Line ", "a\nb"}}, "!Invalid value for header X-Line"},
           {{{"X-Del", "a\x7f"}}, "!Invalid value for header X-Del"},
           {{{"X-Nul", std::string("a\0b", 3)}}, "!Invalid value for header X-Nul"},
       }) {
    auto out = build_outgoing(request_with("GET", "http://h/", c.given));
    if (c.want.starts_with('!')) {
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error(), c.want.substr(1));
      continue;
    }
    ASSERT_TRUE(out) << out.error();
    std::string got;
    for (const auto& [n, v] : out->headers) got += (got.empty() ? "" : "|") + n + "=" + v;
    EXPECT_EQ(got, c.want);
  }
}

TEST(Outgoing, ChecksRunInOrderMethodUrlHeadersBody) {
  RequestBody missing_file;
  missing_file.kind = RequestBody::Kind::File;
  missing_file.path = "/nonexistent/body.bin";
  auto all_bad = [&](std::string method, std::string url, HeaderList headers) {
    return build_outgoing(request_with(method, url, headers, missing_file)).error();
  };
  EXPECT_EQ(all_bad("", "", {{"a b", ""}}), "Invalid method: ");
  EXPECT_EQ(all_bad("GET", "", {{"a b", ""}}), "Enter a URL to send the request");
  EXPECT_EQ(all_bad("GET", "h", {{"a b", ""}}), "Invalid header name: a b");
  EXPECT_EQ(all_bad("GET", "h", {}),
            "Could not read file /nonexistent/body.bin: No such file or directory (2)");
}

TEST(Outgoing, OnlyHttpAndHttpsAreSent) {
  for (std::string_view url :
       {"file:///etc/hostname", "ftp://127.0.0.1/", "gopher://h/", "dict://h/", "foo://h/"}) {
    auto out = build_outgoing(request_with("GET", std::string(url)));
    ASSERT_FALSE(out) << url;
    EXPECT_TRUE(out.error().starts_with("error sending request for url (")) << out.error();
    EXPECT_NE(out.error().find("is not allowed (only http and https)"), std::string::npos);
  }
  EXPECT_TRUE(build_outgoing(request_with("GET", "HTTPS://h/")));
}

TEST(Outgoing, UserAgentOptionFillsOnlyAMissingHeader) {
  struct Case {
    HeaderList headers;
    std::optional<std::string> agent;
    std::optional<std::string> want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {{}, "zembra/1", "zembra/1"},
           {{{"USER-AGENT", "mine"}}, "zembra/1", "mine"},
           {{}, "", std::nullopt},
           {{}, std::nullopt, std::nullopt},
           {{}, "bad\r\nX-Injected: 1", std::nullopt},
       }) {
    SendRequest r = request_with("GET", "http://h/", c.headers);
    r.options.userAgent = c.agent;
    auto out = build_outgoing(r);
    ASSERT_TRUE(out);
    auto ua = find_header(out->headers, "user-agent");
    EXPECT_EQ(ua ? std::optional<std::string>(*ua) : std::nullopt, c.want);
    EXPECT_FALSE(find_header(out->headers, "x-injected"));
  }
}

TEST(Outgoing, BodiesAndTheContentTypeTheyAdd) {
  testing::TempDir dir;
  testing::write_file(dir.path() / "data.JSON", R"({"a":1})");

  RequestBody text{RequestBody::Kind::Text, "héllo", {}, {}, {}};
  RequestBody form{RequestBody::Kind::Form, {}, {{"a b", "c&d=e"}, {"é", "*-._~+"}}, {}, {}};
  RequestBody file{RequestBody::Kind::File, {}, {}, {}, (dir.path() / "data.JSON").string()};

  struct Case {
    RequestBody body;
    HeaderList headers;
    std::optional<std::string> want_body;
    std::optional<std::string> want_type;
  };
  for (const Case& c : std::initializer_list<Case>{
           {RequestBody{}, {}, std::nullopt, std::nullopt},
           {text, {}, "héllo", std::nullopt},
           {RequestBody{RequestBody::Kind::Text, "", {}, {}, {}}, {}, "", std::nullopt},
           {form, {}, "a+b=c%26d%3De&%C3%A9=*-._%7E%2B", "application/x-www-form-urlencoded"},
           {RequestBody{RequestBody::Kind::Form, {}, {}, {}, {}}, {}, "", std::nullopt},
           {form,
            {{"content-type", "text/x-mine"}},
            "a+b=c%26d%3De&%C3%A9=*-._%7E%2B",
            "text/x-mine"},
           {file, {}, R"({"a":1})", "application/json"},
           {file, {{"Content-Type", "text/plain"}}, R"({"a":1})", "text/plain"},
       }) {
    auto out = build_outgoing(request_with("POST", "http://h/", c.headers, c.body));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->body, c.want_body);
    auto type = find_header(out->headers, "content-type");
    EXPECT_EQ(type ? std::optional<std::string>(*type) : std::nullopt, c.want_type);
    EXPECT_FALSE(out->multipart);
  }
}

TEST(Outgoing, MultipartHasOneContentTypeAndItsLength) {
  testing::TempDir dir;
  testing::write_file(dir.path() / "a.png", std::string("\x89PNG\r\n\x00\xff", 8));
  RequestBody body;
  body.kind = RequestBody::Kind::Multipart;
  body.parts = {{"text", "v\"al", false, std::nullopt},
                {"typed", "{}", false, " application/json "},
                {"blank", "x", false, "  "},
                {"up\"load", (dir.path() / "a.png").string(), true, std::nullopt}};
  auto out = build_outgoing(request_with(
      "POST", "http://h/", {{"Content-Type", "text/plain"}, {"content-type", "x/y"}}, body));
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->multipart);
  int types = 0;
  std::string boundary;
  for (const auto& [n, v] : out->headers) {
    if (!iequals(n, "content-type")) continue;
    ++types;
    ASSERT_TRUE(v.starts_with("multipart/form-data; boundary=")) << v;
    boundary = v.substr(v.find('=') + 1);
  }
  EXPECT_EQ(types, 1);
  EXPECT_EQ(find_header(out->headers, "content-length"), std::to_string(out->body->size()));
  std::string want =
      "--" + boundary +
      "\r\nContent-Disposition: form-data; name=\"text\"\r\n\r\nv\"al\r\n"
      "--" +
      boundary +
      "\r\nContent-Disposition: form-data; name=\"typed\"\r\n"
      "Content-Type: application/json\r\n\r\n{}\r\n"
      "--" +
      boundary +
      "\r\nContent-Disposition: form-data; name=\"blank\"\r\n\r\nx\r\n"
      "--" +
      boundary +
      "\r\nContent-Disposition: form-data; name=\"up%22load\"; filename=\"a.png\"\r\n"
      "Content-Type: image/png\r\n\r\n" +
      std::string("\x89PNG\r\n\x00\xff", 8) + "\r\n--" + boundary + "--\r\n";
  EXPECT_EQ(*out->body, want);

  body.parts = {{"f", "x", false, "not a type"}};
  EXPECT_EQ(build_outgoing(request_with("POST", "http://h/", {}, body)).error(),
            "Invalid content type not a type: builder error: not a media type (type/subtype)");
  body.parts = {{"f", (dir.path() / "missing.txt").string(), true, std::nullopt}};
  EXPECT_EQ(build_outgoing(request_with("POST", "http://h/", {}, body)).error(),
            "Could not read file " + (dir.path() / "missing.txt").string() +
                ": No such file or directory (2)");
}

TEST(Outgoing, MediaTypesAndFileNames) {
  for (auto [type, ok] : std::initializer_list<std::pair<std::string_view, bool>>{
           {"text/plain", true},
           {"text/plain; charset=utf-8", true},
           {"text/plain;charset=\"utf 8\"", true},
           {"application/vnd.a+json", true},
           {"text", false},
           {"text/", false},
           {"/plain", false},
           {"te xt/plain", false},
           {"text/plain; charset", false},
           {"text/plain; a=\"open", false}})
    EXPECT_EQ(is_valid_media_type(type), ok) << type;
  for (auto [path, want] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"/tmp/a.txt", "a.txt"},
           {"a.txt", "a.txt"},
           {"/tmp/dir/", "dir"},
           {"/", "file"},
           {"", "file"},
           {"/tmp/..", "file"},
           {"/tmp/\xff.bin", "\xEF\xBF\xBD.bin"}})
    EXPECT_EQ(multipart_file_name(path), want) << path;
  for (auto [path, want] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"a.PNG", "image/png"},
           {"/x.y/readme", "application/octet-stream"},
           {".bashrc", "application/octet-stream"},
           {"a.tar.gz", "application/gzip"},
           {"no-extension.", "application/octet-stream"}})
    EXPECT_EQ(guess_media_type(path), want) << path;
}

TEST(CaptureBody, BinaryTypesAndInvalidUtf8BecomeBase64) {
  struct Case {
    std::string_view bytes;
    std::string_view type;
    std::optional<std::string_view> text;
    std::optional<std::string_view> base64;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"hello", "text/plain", "hello", std::nullopt},
           {"", "", "", std::nullopt},
           {"", "image/png", std::nullopt, ""},
           {"<svg/>", "IMAGE/SVG+XML", "<svg/>", std::nullopt},
           {"abc", "Image/PNG", std::nullopt, "YWJj"},
           {"a", "audio/ogg", std::nullopt, "YQ=="},
           {"ab", "video/mp4", std::nullopt, "YWI="},
           {"{}", "application/gzip", std::nullopt, "e30="},
           {"PK", "application/zip", std::nullopt, "UEs="},
           {"%PDF", "Application/PDF", std::nullopt, "JVBERg=="},
           {"x", "application/octet-stream; charset=utf-8", std::nullopt, "eA=="},
           {"<p>\xff</p>", "text/html; charset=utf-8", std::nullopt, "PHA+/zwvcD4="},
           {"\xc3\xa9", "", "\xc3\xa9", std::nullopt},
           {"x", "image", "x", std::nullopt},  // too short to be an image type
       }) {
    CapturedBody got = capture_body(c.bytes, c.type);
    EXPECT_EQ(got.bodyText, c.text) << c.type;
    EXPECT_EQ(got.bodyBase64, c.base64) << c.type;
  }
}

TEST(CaptureBody, Utf8IsCheckedPastLongAsciiRuns) {
  const std::string ascii(40, 'a');
  struct Case {
    std::string bytes;
    bool text;
  };
  for (const Case& c : std::initializer_list<Case>{
           {ascii + "\xff", false},
           {ascii.substr(0, 31) + "\xc3\xa9" + ascii, true},  // a character across 32 bytes
           {ascii + ascii + "\xc3", false},                   // cut off at the end
           {ascii + "\xed\xa0\x80", false},                   // a surrogate
           {ascii + "\xe2\x82\xac\xf0\x9f\x98\x80", true},
       }) {
    CapturedBody got = capture_body(std::string_view(c.bytes), "text/plain");
    EXPECT_EQ(got.bodyText.has_value(), c.text) << c.bytes.size();
  }
}

TEST(CaptureBody, Base64RoundTripsEveryLengthAndByte) {
  std::mt19937 random(7);
  for (std::size_t length = 0; length < 300; ++length) {
    std::string bytes(length, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    std::string encoded = base64_encode(bytes);
    ASSERT_EQ(encoded.size(), (length + 2) / 3 * 4);
    auto decoded = decode_base64_strict(encoded);
    ASSERT_TRUE(decoded) << length << ": " << decoded.error();
    ASSERT_EQ(std::string(decoded->begin(), decoded->end()), bytes) << length;
  }
}

TEST(BodyBuffer, Utf8CheckFollowsCharactersSplitAcrossChunks) {
  struct Case {
    std::vector<std::string> chunks;
    bool utf8;
  };
  const std::string ascii(50, 'x');
  for (const Case& c : std::initializer_list<Case>{
           {{"caf\xc3", "\xa9"}, true},
           {{ascii + "\xf0\x9f", "\x98", "\x80" + ascii}, true},
           {{"\xe2\x82", "x"}, false},  // the continuation never came
           {{"ok\xc3"}, false},         // the body ended inside a character
           {{"\xff", "plain"}, false},  // invalid stays invalid
           {{"\xc0\x80"}, false},       // overlong
           {{}, true},
       }) {
    BodyBuffer buffer;
    std::string all;
    for (const std::string& chunk : c.chunks) {
      buffer.append(chunk);
      all += chunk;
    }
    EXPECT_EQ(buffer.is_utf8(), c.utf8) << all;
    EXPECT_EQ(buffer.size(), all.size());
    EXPECT_EQ(buffer.take(), all);
    EXPECT_EQ(buffer.size(), 0u);
  }
  // Growing past a reservation keeps every byte.
  BodyBuffer grown;
  grown.reserve(4);
  for (int i = 0; i < 1000; ++i) grown.append("0123456789");
  EXPECT_EQ(grown.size(), 10'000u);
  EXPECT_EQ(grown.view().substr(9'990), "0123456789");
}

// A binary body is encoded as it arrives; however it is cut into chunks, the text is the
// encoding of the whole body.
TEST(BodyBuffer, Base64AsItArrivesMatchesTheWholeEncoding) {
  std::mt19937 random(7);
  std::string body(1000, '\0');
  for (char& c : body) c = static_cast<char>(random());
  for (std::size_t length : {0u, 1u, 2u, 3u, 4u, 5u, 999u, 1000u})
    for (std::size_t chunk : {1u, 2u, 3u, 4u, 7u, 64u, 1000u}) {
      std::string_view whole = std::string_view(body).substr(0, length);
      BodyBuffer buffer;
      buffer.encode_as_base64();
      buffer.reserve(length);
      for (std::size_t at = 0; at < whole.size(); at += chunk) buffer.append(whole.substr(at, chunk));
      EXPECT_EQ(buffer.size(), length);
      EXPECT_EQ(buffer.take(), base64_encode(whole)) << length << " in chunks of " << chunk;
    }
}

// A large body of a declared length has its pages made present on another thread while it
// is written; that changes no byte, and a buffer given up before then is no harm either.
TEST(BodyBuffer, LargeBodiesReadBackWhilePagesAreMadePresent) {
  std::mt19937 random(11);
  std::string body(24u << 20, '\0');
  for (std::size_t i = 0; i < body.size(); i += 4096) body[i] = static_cast<char>(random());
  for (bool base64 : {false, true}) {
    BodyBuffer buffer;
    if (base64) buffer.encode_as_base64();
    buffer.reserve(body.size(), 1u << 20);
    for (std::size_t at = 0; at < body.size(); at += 16384)
      buffer.append(std::string_view(body).substr(at, 16384));
    std::string out = buffer.take();
    if (base64)
      EXPECT_TRUE(out == base64_encode(body));
    else
      EXPECT_TRUE(out == body);
  }
  for (int i = 0; i < 8; ++i) {
    BodyBuffer dropped;
    dropped.reserve(64u << 20);
  }
}

TEST(ReasonPhrase, StandardCodesOnly) {
  EXPECT_EQ(reason_phrase(200), "OK");
  EXPECT_EQ(reason_phrase(203), "Non Authoritative Information");
  EXPECT_EQ(reason_phrase(418), "I'm a teapot");
  EXPECT_EQ(reason_phrase(511), "Network Authentication Required");
  EXPECT_EQ(reason_phrase(306), "");
  EXPECT_EQ(reason_phrase(599), "");
  EXPECT_EQ(reason_phrase(0), "");
  int with_phrase = 0;
  for (int code = 0; code < 1000; ++code) with_phrase += !reason_phrase(code).empty();
  EXPECT_EQ(with_phrase, 62);
}

TEST(ResponseHeaders, ListSizeAndContentType) {
  HeaderList raw = {{"Set-Cookie", "a=1"},
                    {"Date", "x"},
                    {"set-cookie", "b=2"},
                    {"X-Bin", "caf\xE9"},
                    {"Content-Type", "text/html; charset=utf-8"}};
  HeaderList want = {{"set-cookie", "a=1"},
                     {"set-cookie", "b=2"},
                     {"date", "x"},
                     {"x-bin", "caf\xEF\xBF\xBD"},
                     {"content-type", "text/html; charset=utf-8"}};
  EXPECT_EQ(header_list(raw), want);
  EXPECT_EQ(headers_size(want), (10 + 3 + 4) * 2 + (4 + 1 + 4) + (5 + 6 + 4) + (12 + 24 + 4));
  EXPECT_EQ(content_type_of(raw), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_of({{"content-type", "text/plain;\tx=1"}}), "text/plain;\tx=1");
  EXPECT_EQ(content_type_of({{"content-type", "text/\xE9"}}), "");
  EXPECT_EQ(content_type_of({}), "");
}

TEST(DeclaredLength, UnknownWhenChunkedOrCompressed) {
  struct Case {
    std::string_view method;
    int status;
    HeaderList headers;
    std::optional<std::uint64_t> want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"GET", 200, {{"Content-Length", "25"}}, 25},
           {"GET", 200, {{"content-length", "7, 7"}}, 7},
           {"GET", 200, {{"content-length", "7, 8"}}, std::nullopt},
           {"GET", 200, {{"content-length", "-1"}}, std::nullopt},
           {"GET", 200, {}, std::nullopt},
           {"GET", 200, {{"Content-Length", "25"}, {"Content-Encoding", "gzip"}}, std::nullopt},
           {"GET", 200, {{"Content-Length", "25"}, {"Content-Encoding", "identity"}}, 25},
           {"GET", 200, {{"Content-Length", "25"}, {"Transfer-Encoding", "chunked"}}, std::nullopt},
           {"HEAD", 200, {{"Content-Length", "25"}}, 0},
           {"GET", 204, {}, 0},
           {"GET", 304, {{"Content-Length", "25"}}, 0},
       })
    EXPECT_EQ(declared_length(c.method, c.status, c.headers), c.want) << c.method << c.status;
}

TEST(ErrorChain, EachCauseOnceAndNoEmptyOnes) {
  struct Case {
    ErrorChain error;
    std::string_view want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {{"a", {}}, "a"},
           {{"a", {"b", "c"}}, "a: b: c"},
           {{"outer: inner", {"inner"}}, "outer: inner"},
           {{"a", {"", "b"}}, "a: b"},
           {{"error sending request for url (http://h/)", {"dns error", "dns error"}},
            "error sending request for url (http://h/): dns error"},
           {{"x", {"timed out", "operation timed out"}}, "x: timed out: operation timed out"},
       })
    EXPECT_EQ(error_chain_text(c.error), c.want);
}

TEST(PrepareTrace, SummarisesTheOptionsWithTheProxyPasswordMasked) {
  SendOptions defaults;
  EXPECT_EQ(prepare_message(defaults),
            "Client: timeout none, redirects follow (max 10), TLS verification on, direct (no "
            "proxy), cookies on, HTTP auto");

  SendOptions o;
  o.timeoutMs = 5000;
  o.followRedirects = false;
  o.verifyTls = false;
  o.proxy = "http://user:s3cret@proxy.test:3128";
  o.noProxy = "localhost";
  o.useCookies = false;
  o.maxBodyBytes = 10;
  o.httpVersion = "http1";
  EXPECT_EQ(prepare_message(o),
            "Client: timeout 5000 ms, redirects off, TLS verification OFF, proxy "
            "http://user:***@proxy.test:3128, cookies off, HTTP http1");
  EXPECT_EQ(prepare_data(o).dump(),
            R"({"followRedirects":false,"httpVersion":"http1","maxBodyBytes":10,"maxRedirects":10,)"
            R"("noProxy":"localhost","proxy":"http://user:***@proxy.test:3128","timeoutMs":5000,)"
            R"("useCookies":false,"verifyTls":false})");

  o.proxy = "   ";
  EXPECT_NE(prepare_message(o).find("direct (no proxy)"), std::string::npos);
  EXPECT_EQ(prepare_data(o)["proxy"], "   ");
  o.proxy.reset();
  EXPECT_TRUE(prepare_data(o)["proxy"].is_null());

  for (auto [given, want] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"socks5://u:p@h:1080", "socks5://u:***@h:1080"},
           {"u:p@h:3128", "u:***@h:3128"},
           {"http://u:p:q@h", "http://u:***@h"},
           {"http://u:p@x@h/", "http://u:***@h/"},
           {"http://u@h", "http://u@h"},
           {"http://h:3128/a:b@c", "http://h:3128/a:b@c"},
           {"proxy.test:3128", "proxy.test:3128"},
       })
    EXPECT_EQ(mask_proxy_password(given), want) << given;
}

TEST(PrepareTrace, WholeMilliseconds) {
  EXPECT_EQ(whole_ms(0.2), "0");
  EXPECT_EQ(whole_ms(12.5), "13");
  EXPECT_EQ(whole_ms(1999.49), "1999");
}

}  // namespace
}  // namespace zembra::http
