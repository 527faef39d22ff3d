// The HTTP engine against real servers on loopback: httpbin (echoes what it received),
// nghttpd (HTTP/2 over TLS and h2c), tinyproxy (plain and CONNECT) and microsocks (SOCKS5).
#include "http/engine.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <map>
#include <regex>
#include <thread>

#include "cookies/cookie_jar.hpp"
#include "http/reply.hpp"
#include "http/send_loop.hpp"
#include "lib/text.hpp"
#include "support/scripted_server.hpp"
#include "support/servers.hpp"

namespace zembra::http {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Server;

// The common starting point, from which each test changes the fields it is about. A body limit of
// 0 means no limit, and with cookies off a jar handed to the send is left alone.
SendOptions test_options() {
  SendOptions o;
  o.timeoutMs = 30'000;  // no test waits forever on a stuck server
  o.followRedirects = true;
  o.maxRedirects = 10;
  o.verifyTls = true;
  o.useCookies = false;
  o.maxBodyBytes = 0;
  o.httpVersion = "auto";
  return o;
}

SendRequest make_request(std::string method, std::string url, HeaderList headers = {},
                         RequestBody body = {}) {
  SendRequest r;
  r.id = "send-1";
  r.method = std::move(method);
  // The URL is passed on untouched, blanks and missing scheme included, because tidying it is the
  // engine's work and is under test.
  r.url = std::move(url);
  r.headers = std::move(headers);
  r.body = std::move(body);
  r.options = test_options();
  return r;
}

RequestBody text_body(std::string content) {
  RequestBody b;
  b.kind = RequestBody::Kind::Text;
  b.content = std::move(content);
  return b;
}

struct Outcome {
  // Qualified because inside this struct the bare name means the struct itself.
  zembra::Outcome<HttpResponse> result;
  std::vector<TraceEvent> traces;

  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const TraceEvent& t : traces) out.push_back(t.kind);
    return out;
  }
  std::size_t count(std::string_view kind) const {
    return std::count_if(traces.begin(), traces.end(),
                         [&](const auto& t) { return t.kind == kind; });
  }
  // Gives the first trace of that kind, or null. The pointer leads into traces, so it is stale
  // once the Outcome is assigned again by a further send.
  const TraceEvent* find(std::string_view kind) const {
    for (const TraceEvent& t : traces)
      if (t.kind == kind) return &t;
    return nullptr;
  }
  // httpbin's echo of the request.
  Json echo() const {
    // A failed send or a body that is not text gives a null value, and text that is not JSON gives
    // a discarded one, so neither throws here.
    if (!result || !result->bodyText) return Json();
    return Json::parse(*result->bodyText, nullptr, false);
  }
  std::string error() const { return result ? std::string("(no error)") : result.error().text; }
  std::optional<FailureKind> kind() const {
    return result ? std::nullopt : std::optional(result.error().kind);
  }
};

// This test's own send loop.
SendLoop& loop() {
  // Built on first use and kept until the process ends, so sends share its cached connections,
  // even across tests. The checks on reused connections depend on this.
  static SendLoop loop;
  return loop;
}

// Runs one request to its end and collects its traces. Without a jar the send has a null one, and
// without a signal it gets one that does not fire.
Outcome send(const SendRequest& request, std::shared_ptr<cookies::CookieJar> jar = nullptr,
             CancelSignal* cancel = nullptr) {
  Outcome out;
  std::mutex mutex;
  Tracer tracer;
  tracer.id = request.id;
  // The lock allows traces to arrive from a thread other than the one waiting for the result. The
  // sink refers to locals of this function, so it must not be called after execute_request
  // returns.
  tracer.sink = [&](const TraceEvent& e) {
    std::scoped_lock l(mutex);
    out.traces.push_back(e);
  };
  CancelSignal own;
  out.result = execute_request(loop(), request, jar, tracer, cancel ? *cancel : own);
  return out;
}

// Message and data are both included, so a search for a secret covers all the text a trace
// carries.
std::string all_trace_text(const Outcome& o) {
  std::string text;
  for (const TraceEvent& t : o.traces) text += t.message + " " + t.data.dump() + "\n";
  return text;
}

// Names of the environment's proxy variables: libcurl reads all of these unless told not to.
constexpr const char* kProxyVariables[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                           "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

// Sets the environment for one test and puts it back afterwards.
class ScopedEnv {
 public:
  // Being a destructor, it also runs when a failed ASSERT leaves the test early. Variables that
  // did not exist before are removed again, not left empty.
  ~ScopedEnv() {
    for (auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  void set(const std::string& name, const std::optional<std::string>& value) {
    // The value is saved on the first change only. The proxy test sets no_proxy twice, and saving
    // again would record the test's own value as the original.
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      // Copied into a string at once, since the pointer from getenv may not survive the setenv
      // that follows.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// --- httpbin ----------------------------------------------------------------------------------

class EngineHttpbin : public ::testing::Test {
 protected:
  void SetUp() override {
    ZEMBRA_REQUIRE_PROGRAM(testing::kPython);
    auto server = testing::start_httpbin(dir_.path());
    // A fatal failure in SetUp keeps the test body from running, so the tests can take a started
    // server for granted.
    ASSERT_TRUE(server);
    httpbin_ = std::move(*server);
  }
  std::string url(std::string_view path) const { return httpbin_.url(path); }

  // Declared before the server, so it is destroyed after it: the directory still exists while the
  // server object is torn down.
  testing::TempDir dir_;
  Server httpbin_;
};

TEST_F(EngineHttpbin, ASimpleGetAnswersTheWholeRecordWithTracesInOrder) {
  // Blanks around the method and URL, a lower-case method, no scheme.
  SendRequest r = make_request("  get ", " " + httpbin_.address() + "/get?x=1 ",
                               {{"X-Test", "one"}, {" ", "skipped"}, {"x-test", "two"}});
  r.options.userAgent = "zembra-test/1";
  Outcome o = send(r);
  ASSERT_TRUE(o.result) << o.error();
  const HttpResponse& res = *o.result;
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.statusText, "OK");
  EXPECT_EQ(res.httpVersion, "HTTP/1.1");
  EXPECT_EQ(res.url, url("/get?x=1"));
  EXPECT_EQ(res.remoteAddr, httpbin_.address());
  EXPECT_EQ(res.contentType, "application/json");
  EXPECT_TRUE(res.redirects.empty());
  EXPECT_FALSE(res.truncated);
  ASSERT_TRUE(res.bodyText);
  EXPECT_EQ(res.size, res.bodyText->size());
  EXPECT_EQ(res.headersSize, headers_size(res.headers));
  EXPECT_EQ(find_header(res.headers, "content-type"), "application/json");
  // What the record must hold: names in lower case, repeated headers kept apart and in order, the
  // blank name left out, and the user agent from the options at the end. That makes three, the
  // number in the "send" message.
  HeaderList want_sent = {{"x-test", "one"}, {"x-test", "two"}, {"user-agent", "zembra-test/1"}};
  EXPECT_EQ(res.requestHeaders, want_sent);

  Json echo = o.echo();
  EXPECT_EQ(echo["args"]["x"], "1");
  // httpbin joins repeated headers with a comma, so this shows that both values arrived, in order.
  EXPECT_EQ(echo["headers"]["X-Test"], "one,two");
  EXPECT_EQ(echo["headers"]["User-Agent"], "zembra-test/1");
  // The default Accept and Accept-Encoding reach the server although requestHeaders, compared
  // above, does not list them.
  EXPECT_EQ(echo["headers"]["Accept"], "*/*");
  EXPECT_EQ(echo["headers"]["Accept-Encoding"], "gzip,deflate,br");
  EXPECT_FALSE(echo["headers"].contains("Expect"));

  EXPECT_EQ(o.kinds(), (std::vector<std::string>{"prepare", "send", "response", "complete"}));
  for (std::size_t i = 1; i < o.traces.size(); ++i) EXPECT_LE(o.traces[i - 1].tMs, o.traces[i].tMs);
  for (const TraceEvent& t : o.traces) EXPECT_EQ(t.id, "send-1");
  // The time has a fraction: "prepare" comes so early that whole milliseconds could read 0. The
  // upper bound would catch a wrong unit or starting point.
  EXPECT_GT(o.traces[0].tMs, 0);
  EXPECT_LT(o.traces[0].tMs, 1000);
  EXPECT_LE(res.ttfbMs, res.timeMs);

  const TraceEvent* sent = o.find("send");
  EXPECT_EQ(sent->message, "GET " + url("/get?x=1") + " (3 headers)");
  // Null means there is no body at all, which differs from an empty text body, whose message says
  // 0 bytes.
  EXPECT_TRUE(sent->data["bodyBytes"].is_null());
  EXPECT_EQ(sent->data["headers"], pairs_json(want_sent));
  const TraceEvent* response = o.find("response");
  // A pattern, because the port, the time and the number of headers change from run to run.
  EXPECT_TRUE(std::regex_match(
      response->message, std::regex("HTTP/1\\.1 200 OK from 127\\.0\\.0\\.1:\\d+ after \\d+ ms "
                                    "\\(\\d+ headers\\)")))
      << response->message;
  EXPECT_EQ(response->data["contentLength"], res.size);
  EXPECT_EQ(response->data["remoteAddr"], httpbin_.address());
  const TraceEvent* complete = o.find("complete");
  EXPECT_TRUE(std::regex_match(
      complete->message, std::regex("Received " + std::to_string(res.size) + " bytes in \\d+ ms")))
      << complete->message;
  EXPECT_EQ(complete->data["truncated"], false);
  EXPECT_DOUBLE_EQ(complete->data["timeMs"].get<double>(), res.timeMs);
}

TEST_F(EngineHttpbin, StatusCodesGetTheStandardPhraseOnly) {
  // 599 is not a registered status, so its text must stay empty and not be filled with whatever
  // the server wrote.
  for (auto [code, phrase] : std::initializer_list<std::pair<int, std::string_view>>{
           {418, "I'm a teapot"}, {203, "Non Authoritative Information"}, {599, ""}}) {
    Outcome o = send(make_request("GET", url("/status/" + std::to_string(code))));
    ASSERT_TRUE(o.result) << o.error();
    EXPECT_EQ(o.result->status, code);
    EXPECT_EQ(o.result->statusText, phrase);
  }
}

TEST_F(EngineHttpbin, EveryBodyKindArrivesAsSent) {
  fs::path doc = dir_.path() / "notes.txt";
  fs::path png = dir_.path() / "pixel.png";
  fs::path json = dir_.path() / "payload.json";
  fs::path bin = dir_.path() / "blob.bin";
  // The length is given because the bytes include a NUL, where the constructor without a length
  // would stop. Both strings are 12 bytes long.
  std::string png_bytes("\x89PNG\r\n\x1a\n\x00\x01\xfe\xff", 12);
  std::string bin_bytes("\x00\xff\x10 binary\r\n", 12);
  testing::write_file(doc, "file content\nline 2");
  testing::write_file(png, png_bytes);
  testing::write_file(json, R"({"k":[1,2]})");
  testing::write_file(bin, bin_bytes);

  {  // Text: sent as its bytes, without a Content-Type.
    std::string content = "héllo ✓\n{\"not\": \"json\"";
    Outcome o = send(make_request("POST", url("/anything"), {}, text_body(content)));
    ASSERT_TRUE(o.result) << o.error();
    Json e = o.echo();
    EXPECT_EQ(e["data"], content);
    // size() counts bytes, not characters: "é" takes two and "✓" three in UTF-8, and
    // Content-Length must count them the same way.
    EXPECT_EQ(e["headers"]["Content-Length"], std::to_string(content.size()));
    EXPECT_FALSE(e["headers"].contains("Content-Type"));
    EXPECT_EQ(o.find("send")->data["bodyBytes"], content.size());
    EXPECT_NE(o.find("send")->message.find(", " + std::to_string(content.size()) + " byte body)"),
              std::string::npos);
  }
  {  // An empty text body still says how long it is.
    Outcome o = send(make_request("PUT", url("/anything"), {}, text_body("")));
    ASSERT_TRUE(o.result) << o.error();
    EXPECT_EQ(o.echo()["headers"]["Content-Length"], "0");
    EXPECT_NE(o.find("send")->message.find(", 0 byte body)"), std::string::npos);
  }
  {  // A large text body goes without "Expect: 100-continue" and without a form type.
    // libcurl adds "Expect: 100-continue" by itself to HTTP/1.1 uploads above a size threshold,
    // and a form type to plain POST data. This body is large enough to bring out both unless the
    // engine turns them off.
    std::string content(2'500'000, 'z');
    Outcome o = send(make_request("POST", url("/anything"), {}, text_body(content)));
    ASSERT_TRUE(o.result) << o.error();
    Json e = o.echo();
    EXPECT_EQ(e["data"].get<std::string>().size(), content.size());
    EXPECT_FALSE(e["headers"].contains("Expect"));
    EXPECT_FALSE(e["headers"].contains("Content-Type"));
  }
  {  // A form, with repeated and non-ASCII fields.
    RequestBody form;
    form.kind = RequestBody::Kind::Form;
    // Each field breaks if left unescaped: "&" and "=" would split the value, and "+" would be
    // read as a blank. The repeated name must keep both values in order.
    form.fields = {{"a b", "c&d=e"}, {"a b", "2"}, {"é", "x+y ✓"}};
    Outcome o = send(make_request("POST", url("/anything"), {}, form));
    ASSERT_TRUE(o.result) << o.error();
    Json e = o.echo();
    EXPECT_EQ(e["form"], Json::parse(R"({"a b": ["c&d=e", "2"], "é": "x+y ✓"})"));
    EXPECT_EQ(e["headers"]["Content-Type"], "application/x-www-form-urlencoded");
  }
  {  // Multipart: what httpbin parsed is what it parses from curl's own -F encoding.
    RequestBody multipart;
    multipart.kind = RequestBody::Kind::Multipart;
    // The third member says whether the second is a path to read or the value itself. "doc" names
    // no type of its own, while "img" does.
    multipart.parts = {{"text", "plain välue", false, std::nullopt},
                       {"doc", doc.string(), true, std::nullopt},
                       {"img", png.string(), true, "image/png"}};
    Outcome o =
        send(make_request("POST", url("/anything"), {{"Content-Type", "text/plain"}}, multipart));
    ASSERT_TRUE(o.result) << o.error();
    Json e = o.echo();
    EXPECT_EQ(e["form"]["text"], "plain välue");
    EXPECT_EQ(e["files"]["doc"], "file content\nline 2");
    // The request's own "text/plain" has to give way, because the server can split the parts only
    // with the boundary named in the generated header.
    EXPECT_TRUE(e["headers"]["Content-Type"].get<std::string>().starts_with(
        "multipart/form-data; boundary="));
    // The engine gives no length for a multipart body: the message says "streamed" and the byte
    // count is null.
    EXPECT_NE(o.find("send")->message.find(", streamed body)"), std::string::npos);
    EXPECT_TRUE(o.find("send")->data["bodyBytes"].is_null());

    ZEMBRA_REQUIRE_PROGRAM(testing::kCurl);
    // curl is told to ignore proxies for all hosts, so a proxy in the environment cannot come
    // between it and the local server.
    auto by_curl =
        testing::run_program({testing::kCurl, "-s", "--noproxy", "*", "-F", "text=plain välue",
                              "-F", "doc=@" + doc.string(), "-F",
                              "img=@" + png.string() + ";type=image/png", url("/anything")});
    ASSERT_TRUE(by_curl);
    // Comparing with curl's own upload covers the binary image too, without spelling out how
    // httpbin shows such bytes.
    Json c = Json::parse(*by_curl);
    EXPECT_EQ(e["form"], c["form"]);
    EXPECT_EQ(e["files"], c["files"]);
  }
  {  // A file body: its bytes, with the type of its extension.
    Outcome o = send(make_request("PUT", url("/anything"), {},
                                  RequestBody{RequestBody::Kind::File, {}, {}, {}, json.string()}));
    ASSERT_TRUE(o.result) << o.error();
    Json e = o.echo();
    EXPECT_EQ(e["json"], Json::parse(R"({"k":[1,2]})"));
    EXPECT_EQ(e["headers"]["Content-Type"], "application/json");

    // The fifth member of the body holds the file's path. The ".bin" file goes out with the
    // general binary type.
    o = send(make_request("POST", url("/anything"), {},
                          RequestBody{RequestBody::Kind::File, {}, {}, {}, bin.string()}));
    ASSERT_TRUE(o.result) << o.error();
    e = o.echo();
    // httpbin shows a body that is not UTF-8 as a base64 data URL, so the expected bytes are
    // encoded the same way. The leading NUL shows that the file is not read as a C string.
    EXPECT_EQ(e["data"], "data:application/octet-stream;base64," + base64_encode(bin_bytes));
    EXPECT_EQ(e["headers"]["Content-Type"], "application/octet-stream");
  }
}

TEST_F(EngineHttpbin, HeadGoesOutWithoutABodyWhateverBodyTheRequestHolds) {
  fs::path doc = dir_.path() / "notes.txt";
  testing::write_file(doc, "file content");
  RequestBody form;
  form.kind = RequestBody::Kind::Form;
  form.fields = {{"a", "1"}};
  RequestBody multipart;
  multipart.kind = RequestBody::Kind::Multipart;
  multipart.parts = {{"text", "value", false, std::nullopt}, {"doc", doc.string(), true, std::nullopt}};
  // One body of each kind, since each may be set up differently in the engine and any of them
  // could turn the HEAD into an upload.
  const std::pair<const char*, RequestBody> bodies[] = {
      {"none", RequestBody{}},
      {"text", text_body("some text")},
      {"form", form},
      {"multipart", multipart},
      {"file", RequestBody{RequestBody::Kind::File, {}, {}, {}, doc.string()}},
  };
  for (const auto& [kind, body] : bodies) {
    SCOPED_TRACE(kind);
    SendRequest request = make_request("HEAD", url("/anything"), {}, body);
    // A server left waiting for a promised body holds the send until this limit ends it.
    request.options.timeoutMs = 20'000;
    Outcome o = send(request);
    ASSERT_TRUE(o.result) << o.error();
    EXPECT_EQ(o.result->status, 200);
    // A Content-Length would promise the server a body that does not follow. The name is lowered
    // first, so any spelling is caught.
    for (const auto& [name, value] : o.result->requestHeaders)
      EXPECT_NE(ascii_lower(name), "content-length") << value;
  }
}

TEST_F(EngineHttpbin, HeadersLibcurlWouldChangeAreSentAsGiven) {
  // An empty value stays an empty header; a Range asks for no compression; a request's own
  // Accept and Accept-Encoding replace the defaults.
  Outcome o = send(make_request("GET", url("/headers"),
                                {{"X-Empty", ""}, {"Range", "bytes=0-"}, {"Accept", "text/x-a"}}));
  ASSERT_TRUE(o.result) << o.error();
  Json h = o.echo()["headers"];
  // libcurl takes "Name:" with nothing after it as an order to leave the header out; sending it
  // empty needs its "Name;" form.
  EXPECT_EQ(h["X-Empty"], "");
  // A range counts bytes of the encoded form, so a piece of a compressed answer could not be
  // decoded by itself.
  EXPECT_FALSE(h.contains("Accept-Encoding"));
  EXPECT_EQ(h["Accept"], "text/x-a");

  o = send(make_request("GET", url("/headers"), {{"Accept-Encoding", "identity"}}));
  ASSERT_TRUE(o.result) << o.error();
  EXPECT_EQ(o.echo()["headers"]["Accept-Encoding"], "identity");

  // Empty, the headers libcurl or the send would fill themselves go out empty, alone.
  o = send(make_request("GET", url("/headers"), {{"Accept", ""}, {"User-Agent", ""}}));
  ASSERT_TRUE(o.result) << o.error();
  h = o.echo()["headers"];
  EXPECT_EQ(h["Accept"], "");
  EXPECT_EQ(h["User-Agent"], "");
}

TEST_F(EngineHttpbin, RedirectsRewriteTheMethodAsHttpSays) {
  struct Case {
    std::string method;
    int status;
    std::string want_method;
    bool body_kept;
  };
  // 301 and 302 turn a POST into a GET, 303 does so for the other methods here too, and 307 and
  // 308 change nothing. So PUT with 302 arrives as PUT with "payload", while PUT with 303 arrives
  // as GET with no data.
  for (const Case& c : std::initializer_list<Case>{
           {"POST", 301, "GET", false},
           {"POST", 302, "GET", false},
           {"PUT", 302, "PUT", true},
           {"PUT", 303, "GET", false},
           {"DELETE", 303, "GET", false},
           {"POST", 307, "POST", true},
           {"PATCH", 308, "PATCH", true},
       }) {
    std::string start = url("/redirect-to?url=/anything&status_code=" + std::to_string(c.status));
    Outcome o =
        send(make_request(c.method, start, {{"Content-Type", "text/plain"}}, text_body("payload")));
    ASSERT_TRUE(o.result) << c.method << " " << c.status << ": " << o.error();
    Json e = o.echo();
    EXPECT_EQ(e["method"], c.want_method) << c.method << " " << c.status;
    EXPECT_EQ(e["data"], c.body_kept ? "payload" : "") << c.method << " " << c.status;
    // Content-Type describes the body, so it must go when the body goes and stay when it stays.
    EXPECT_EQ(e["headers"].contains("Content-Type"), c.body_kept) << c.method << " " << c.status;
    ASSERT_EQ(o.result->redirects.size(), 1u);
    EXPECT_EQ(o.result->redirects[0].status, c.status);
    EXPECT_EQ(o.result->redirects[0].from, start);
    // The server sent the relative "/anything"; the record holds the absolute address it was
    // resolved to.
    EXPECT_EQ(o.result->redirects[0].to, url("/anything"));
    EXPECT_EQ(o.result->url, url("/anything"));
  }
}

TEST_F(EngineHttpbin, RedirectChainsStopAtTheLimit) {
  Outcome o = send(make_request("GET", url("/redirect/3")));
  ASSERT_TRUE(o.result) << o.error();
  EXPECT_EQ(o.result->redirects.size(), 3u);
  EXPECT_EQ(o.result->url, url("/get"));
  // The hops are /redirect/3, /relative-redirect/2, /relative-redirect/1 and /get: three redirects
  // but one "send" and one "response", since only the last answer counts as the response.
  EXPECT_EQ(o.kinds(), (std::vector<std::string>{"prepare", "send", "redirect", "redirect",
                                                 "redirect", "response", "complete"}));
  const TraceEvent* first = o.find("redirect");
  EXPECT_EQ(first->message, "302 redirect → " + url("/relative-redirect/2"));
  EXPECT_EQ(
      first->data,
      Json({{"from", url("/redirect/3")}, {"status", 302}, {"to", url("/relative-redirect/2")}}));

  // The unsigned limit is the number of redirects that may be followed, so 0 refuses the first
  // one. This differs from turning redirects off, where the 302 itself is the answer.
  for (std::uint64_t limit : {1u, 0u}) {
    SendRequest r = make_request("GET", url("/redirect/3"));
    r.options.maxRedirects = limit;
    o = send(r);
    ASSERT_FALSE(o.result);
    EXPECT_TRUE(o.error().starts_with("error following redirect for url (")) << o.error();
    EXPECT_TRUE(o.error().ends_with(": Too many redirects (limit " + std::to_string(limit) + ")"))
        << o.error();
    // The redirect that breaks the limit is still traced before the send fails: with limit 1 there
    // are two traces, one followed and one refused.
    EXPECT_EQ(o.count("redirect"), limit + 1);
    EXPECT_EQ(o.count("response"), 0u);
  }

  SendRequest off = make_request("GET", url("/redirect/3"));
  off.options.followRedirects = false;
  o = send(off);
  ASSERT_TRUE(o.result) << o.error();
  EXPECT_EQ(o.result->status, 302);
  EXPECT_EQ(o.result->statusText, "Found");
  EXPECT_TRUE(o.result->redirects.empty());
  // Here the Location stays as the server wrote it, still relative, because nothing has resolved
  // it.
  EXPECT_EQ(find_header(o.result->headers, "location"), "/relative-redirect/2");
  EXPECT_EQ(o.count("redirect"), 0u);
}

TEST_F(EngineHttpbin, CredentialsInTheUrlAreSentAsBasicAuthentication) {
  // The user ends at the first ":" and the password at the last "@", as Postman's runner reads
  // such a URL: both send "user" and "p@ss".
  Outcome o = send(make_request("GET", "http://user:p@ss@" + httpbin_.address() + "/headers"));
  ASSERT_TRUE(o.result) << o.error();
  EXPECT_EQ(o.echo()["headers"]["Authorization"], "Basic dXNlcjpwQHNz");
}

TEST_F(EngineHttpbin, CredentialsAreDroppedOnlyWhenTheRedirectLeavesTheOrigin) {
  HeaderList headers = {{"Authorization", "Bearer t"}, {"Cookie", "mine=1"}, {"X-Other", "kept"}};
  // Both names reach the same server on the same port. Only the host's spelling differs, and that
  // alone makes another origin, so the credentials must go.
  for (auto [host, same] : {std::pair{std::string("127.0.0.1"), true}, {"localhost", false}}) {
    std::string target = "http://" + host + ":" + std::to_string(httpbin_.port) + "/headers";
    Outcome o = send(make_request("GET", url("/redirect-to?url=" + target), headers));
    ASSERT_TRUE(o.result) << o.error();
    Json h = o.echo()["headers"];
    EXPECT_EQ(h.contains("Authorization"), same) << host;
    EXPECT_EQ(h.contains("Cookie"), same) << host;
    EXPECT_EQ(h["X-Other"], "kept");
  }
}

TEST_F(EngineHttpbin, CookiesSetOnARedirectHopAreSentOnTheNext) {
  auto jar = std::make_shared<cookies::CookieJar>();
  SendRequest r = make_request("GET", url("/cookies/set?sid=abc&theme=dark"));
  r.options.useCookies = true;
  Outcome o = send(r, jar);
  ASSERT_TRUE(o.result) << o.error();
  EXPECT_EQ(o.result->redirects.size(), 1u);
  EXPECT_EQ(o.echo()["cookies"], Json::parse(R"({"sid": "abc", "theme": "dark"})"));
  EXPECT_EQ(o.count("cookies"), 0u);  // the jar was empty when the send started
  // Both cookies came from the 302 itself, so the jar has to be filled before the next hop's
  // Cookie header is built.
  EXPECT_EQ(list_cookies(*jar).size(), 2u);

  // The next send attaches them, says so, and merges them with the request's own Cookie.
  r = make_request("GET", url("/cookies"), {{"Cookie", "mine=1"}});
  r.options.useCookies = true;
  o = send(r, jar);
  ASSERT_TRUE(o.result) << o.error();
  EXPECT_EQ(o.echo()["cookies"], Json::parse(R"({"mine": "1", "sid": "abc", "theme": "dark"})"));
  const TraceEvent* attached = o.find("cookies");
  ASSERT_TRUE(attached);
  EXPECT_EQ(attached->message, "Attaching 2 cookie(s) from the jar: sid, theme");
  EXPECT_EQ(attached->data["cookies"], pairs_json({{"sid", "abc"}, {"theme", "dark"}}));
  // The trace about attached cookies comes after "prepare" and before "send".
  EXPECT_EQ(o.kinds()[1], "cookies");

  // Cookies off: the jar is neither read nor written.
  r = make_request("GET", url("/cookies/set?other=1"));
  o = send(r, jar);
  ASSERT_TRUE(o.result) << o.error();
  EXPECT_EQ(o.echo()["cookies"], Json::object());
  // The jar was passed in, yet "other" from the redirect was not stored, and the empty echo above
  // shows that nothing was attached.
  EXPECT_EQ(list_cookies(*jar).size(), 2u);
}

TEST_F(EngineHttpbin, CompressedBodiesAreDecodedAndHaveNoKnownLength) {
  for (auto [path, flag] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"/gzip", "gzipped"}, {"/deflate", "deflated"}, {"/brotli", "brotli"}}) {
    Outcome o = send(make_request("GET", url(path)));
    ASSERT_TRUE(o.result) << path << ": " << o.error();
    Json e = o.echo();
    EXPECT_EQ(e[std::string(flag)], true) << path;
    // The size counts decoded bytes, not those that crossed the network.
    EXPECT_EQ(o.result->size, o.result->bodyText->size());
    // The header stays in the record although the body is already decoded, so a reader of the
    // reply must not decode it again.
    EXPECT_TRUE(find_header(o.result->headers, "content-encoding")) << path;
    // The server's Content-Length counts compressed bytes. Shown beside decoded sizes it would
    // mislead, so the trace says null.
    EXPECT_TRUE(o.find("response")->data["contentLength"].is_null()) << path;
  }
}

TEST_F(EngineHttpbin, TheBodyLimitKeepsThatManyBytes) {
  struct Case {
    int served;
    std::uint64_t limit;
    std::string_view kept;
    bool truncated;
  };
  // Truncated means that bytes were dropped, not that the limit was reached: 10 bytes under a
  // limit of 10 are complete, 25 under the same limit keep the first ten. A limit of 0 keeps all
  // 25.
  for (const Case& c : std::initializer_list<Case>{{25, 10, "abcdefghij", true},
                                                   {10, 10, "abcdefghij", false},
                                                   {25, 0, "abcdefghijklmnopqrstuvwxy", false},
                                                   {9, 10, "abcdefghi", false}}) {
    SendRequest r = make_request("GET", url("/range/" + std::to_string(c.served)));
    r.options.maxBodyBytes = c.limit;
    Outcome o = send(r);
    ASSERT_TRUE(o.result) << o.error();
    EXPECT_EQ(o.result->size, c.kept.size());
    EXPECT_EQ(o.result->truncated, c.truncated);
    // application/octet-stream: always base64.
    EXPECT_EQ(o.result->bodyBase64, base64_encode(c.kept));
    const TraceEvent* complete = o.find("complete");
    ASSERT_TRUE(complete);
    EXPECT_EQ(complete->message.find("(truncated at the size limit)") != std::string::npos,
              c.truncated)
        << complete->message;
    EXPECT_EQ(complete->data["bytes"], c.kept.size());
    // These bodies are tiny and finish before the first progress trace is due.
    EXPECT_EQ(o.count("progress"), 0u);
  }
}

TEST_F(EngineHttpbin, ProgressTracesAreAtLeast150MsApart) {
  // 20 bytes over 1.5 s: a byte every 75 ms.
  Outcome o = send(make_request("GET", url("/drip?numbytes=20&duration=1.5&delay=0")));
  ASSERT_TRUE(o.result) << o.error();
  EXPECT_EQ(o.result->size, 20u);
  std::vector<const TraceEvent*> progress;
  for (const TraceEvent& t : o.traces)
    if (t.kind == "progress") progress.push_back(&t);
  // Checked before progress[0] is read below.
  ASSERT_FALSE(progress.empty());
  EXPECT_LE(progress.size(), 11u);  // 1.5 s / 150 ms, and one more for slack
  // The first gap is measured from the "response" trace. 149 instead of 150 leaves a millisecond
  // for rounding between the timer and the trace's own time.
  EXPECT_GE(progress[0]->tMs - o.find("response")->tMs, 149.0);
  for (std::size_t i = 1; i < progress.size(); ++i) {
    EXPECT_GE(progress[i]->tMs - progress[i - 1]->tMs, 149.0);
    // The count must grow from one trace to the next, so a trace without new bytes would fail
    // here.
    EXPECT_GT(progress[i]->data["bytes"], progress[i - 1]->data["bytes"]);
  }
  EXPECT_EQ(progress[0]->data["expected"], 20);
  EXPECT_TRUE(std::regex_match(progress[0]->message, std::regex("Received \\d+ of 20 bytes")))
      << progress[0]->message;
}

TEST_F(EngineHttpbin, ATimeOutEndsTheSendWhereverItIs) {
  struct Case {
    std::string path;
    std::uint64_t timeout;
    bool headers_arrive;
  };
  // The first path sends nothing for 5 seconds, so 300 ms runs out while waiting for headers. The
  // second sends its headers at once and then drips, so 800 ms runs out inside the body.
  for (const Case& c : std::initializer_list<Case>{{"/delay/5", 300, false},
                                                   {"/drip?numbytes=5&duration=5", 800, true}}) {
    SendRequest r = make_request("GET", url(c.path));
    r.options.timeoutMs = c.timeout;
    auto started = std::chrono::steady_clock::now();
    Outcome o = send(r);
    ASSERT_FALSE(o.result) << c.path;
    EXPECT_EQ(o.error(), "Request timed out after " + std::to_string(c.timeout) + " ms");
    EXPECT_EQ(o.kind(), FailureKind::TimedOut) << c.path;
    // Both servers need about 5 seconds, so ending within 4 shows that the limit stopped the send
    // and not the server's last byte.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s) << c.path;
    EXPECT_EQ(o.count("response"), c.headers_arrive ? 1u : 0u) << c.path;
    EXPECT_EQ(o.count("complete"), 0u);
  }
}

// A limit too far off for the clock to hold is as good as none: it must not run out at once.
TEST_F(EngineHttpbin, ATimeOutBeyondTheClocksRangeDoesNotEndTheSend) {
  // 9.3e12 ms is 9.3e18 ns, just above the 9.22e18 that a signed 64-bit count can hold. The second
  // value does not fit in a signed 64-bit number even as milliseconds, and the third is the
  // largest the option can carry.
  for (std::uint64_t timeout : {std::uint64_t{9'300'000'000'000}, std::uint64_t{1} << 63,
                                std::numeric_limits<std::uint64_t>::max()}) {
    SendRequest r = make_request("GET", url("/get"));
    r.options.timeoutMs = timeout;
    Outcome o = send(r);
    ASSERT_TRUE(o.result) << timeout << ": " << o.error();
    EXPECT_EQ(o.result->status, 200) << timeout;
  }
}

TEST_F(EngineHttpbin, ACancelStopsTheSendAtOnceAndSilencesIt) {
  CancelSignal cancel;
  std::atomic<bool> headers{false};
  // Counted from tracer.start, the origin of the traces' own times, so the two can be compared
  // directly.
  std::atomic<long long> fired_at_us{0};
  Outcome out;
  std::mutex mutex;
  Tracer tracer;
  tracer.id = "c";
  // This test builds its own tracer instead of calling send, because the sink has to tell the
  // other thread when the headers are in.
  tracer.sink = [&](const TraceEvent& e) {
    std::scoped_lock l(mutex);
    out.traces.push_back(e);
    if (e.kind == "response") headers = true;
  };
  std::thread canceller([&] {
    // Waits at most 5 seconds (500 times 10 ms), so the thread ends even if no response comes. The
    // further 200 ms puts the cancel in the middle of the body.
    for (int i = 0; i < 500 && !headers; ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(200ms);
    // Taken just before the signal fires, so a trace that is later than this by more than the
    // slack below came after the cancel.
    fired_at_us = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::steady_clock::now() - tracer.start)
                      .count();
    EXPECT_TRUE(cancel.fire());
  });
  out.result = execute_request(loop(), make_request("GET", url("/drip?numbytes=10&duration=10")),
                               nullptr, tracer, cancel);
  auto ended_us = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::steady_clock::now() - tracer.start)
                      .count();
  // Joined before the first ASSERT: a fatal failure returns from the test, and destroying a thread
  // that is still joinable ends the whole process.
  canceller.join();
  ASSERT_FALSE(out.result);
  EXPECT_EQ(out.error(), "Request cancelled");
  EXPECT_EQ(out.kind(), FailureKind::Cancelled);
  EXPECT_LT(ended_us - fired_at_us, 2'000'000);  // the drip had another 9 s to go
  EXPECT_EQ(out.count("complete"), 0u);
  // Trace times are in milliseconds, hence the factor. The extra 1000 microseconds allow for a
  // trace already being made when the signal fired.
  for (const TraceEvent& t : out.traces) EXPECT_LE(t.tMs * 1000, fired_at_us + 1000) << t.kind;

  // A signal that fired before the send: nothing goes out after "prepare".
  CancelSignal early;
  // Fired before the send begins, so the engine has to look at the signal's state and not just
  // wait for a change.
  early.fire();
  Outcome o = send(make_request("GET", url("/get")), nullptr, &early);
  EXPECT_EQ(o.error(), "Request cancelled");
  EXPECT_EQ(o.kind(), FailureKind::Cancelled);
  EXPECT_EQ(o.count("response"), 0u);
}

TEST_F(EngineHttpbin, OnlyHttpAndHttpsAreFetchedAlsoOnRedirects) {
  Outcome o = send(make_request("GET", "file:///etc/hostname"));
  ASSERT_FALSE(o.result);
  EXPECT_EQ(o.error(),
            "error sending request for url (file:///etc/hostname): URL scheme \"file\" is not "
            "allowed (only http and https)");
  // There is no "send" trace, so the scheme is refused before anything is attempted.
  EXPECT_EQ(o.kinds(), std::vector<std::string>{"prepare"});

  o = send(make_request("GET", url("/redirect-to?url=file:///etc/hostname")));
  ASSERT_FALSE(o.result);
  EXPECT_EQ(o.error(),
            "error following redirect for url (file:///etc/hostname): URL scheme \"file\" is not "
            "allowed (only http and https)");
  // The redirect is recorded first and its target refused afterwards, so the trace shows where the
  // server pointed.
  EXPECT_EQ(o.count("redirect"), 1u);
}

TEST_F(EngineHttpbin, FailuresBeforeTheNetworkStopAfterPrepare) {
  struct Case {
    std::string method;
    std::string url;
    std::optional<std::string> proxy;
    std::string error;
  };
  // One fault per row: a blank URL, an empty method, a proxy scheme that is not supported and a
  // proxy host with a blank in it. The URL in the proxy rows is good, so the error must come from
  // the proxy setting.
  for (const Case& c : std::initializer_list<Case>{
           {"GET", "  ", std::nullopt, "Enter a URL to send the request"},
           {"", url("/get"), std::nullopt, "Invalid method: "},
           {"GET", url("/get"), "ftp://127.0.0.1:21",
            "Invalid proxy URL: builder error: unsupported proxy scheme \"ftp\""},
           {"GET", url("/get"), "http://exa mple:1",
            "Invalid proxy URL: builder error: invalid domain character"},
       }) {
    SendRequest r = make_request(c.method, c.url);
    r.options.proxy = c.proxy;
    Outcome o = send(r);
    EXPECT_EQ(o.error(), c.error);
    EXPECT_EQ(o.kinds(), std::vector<std::string>{"prepare"});
  }
  // Nothing listens on a port that was just free.
  int closed = testing::free_port();
  std::string target = "http://127.0.0.1:" + std::to_string(closed) + "/";
  Outcome o = send(make_request("GET", target));
  EXPECT_TRUE(
      o.error().starts_with("Could not connect: error sending request for url (" + target + "): "))
      << o.error();
  EXPECT_EQ(o.kind(), FailureKind::Unreachable);
  // Unlike the rows above, the request itself is valid, so "send" is traced and the failure comes
  // from the connection.
  EXPECT_EQ(o.kinds(), (std::vector<std::string>{"prepare", "send"}));
}

// --- nghttpd: HTTP/2 and TLS -------------------------------------------------------------------

class EngineNghttpd : public ::testing::Test {
 protected:
  void SetUp() override {
    ZEMBRA_REQUIRE_PROGRAM(testing::kNghttpd);
    ZEMBRA_REQUIRE_PROGRAM(testing::kOpenssl);
    // A certificate signed by itself is in no list of authorities, which is what the verification
    // test needs in order to fail.
    ASSERT_TRUE(testing::make_self_signed_cert(dir_.path()));
    docroot_ = dir_.path() / "www";
    fs::create_directories(docroot_);
    testing::write_file(docroot_ / "hello.txt", "hello over h2\n");
    // 0xE9 is "é" in Latin-1 and not valid UTF-8 before "<". The next file holds the same text in
    // valid UTF-8.
    testing::write_file(docroot_ / "bad.html", "<p>caf\xe9</p>");
    testing::write_file(docroot_ / "good.html", "<p>caf\xc3\xa9</p>");
  }

  testing::TempDir dir_;
  fs::path docroot_;
};

TEST_F(EngineNghttpd, Http2OverTlsIsNegotiatedAndNeedsTrustUnlessVerificationIsOff) {
  // The last argument chooses TLS; the tests below pass false and speak HTTP/2 in the clear.
  auto tls = testing::start_nghttpd(dir_.path(), docroot_, true);
  ASSERT_TRUE(tls);
  SendRequest r = make_request("GET", tls->url("/hello.txt"));
  r.options.verifyTls = false;
  Outcome o = send(r);
  ASSERT_TRUE(o.result) << o.error();
  // The version option is still "auto", so HTTP/2 was agreed during the TLS handshake and not
  // asked for.
  EXPECT_EQ(o.result->httpVersion, "HTTP/2.0");
  EXPECT_EQ(o.result->bodyText, "hello over h2\n");
  EXPECT_EQ(o.result->remoteAddr, tls->address());
  EXPECT_TRUE(o.find("response")->message.starts_with("HTTP/2.0 200 OK from "));
  EXPECT_NE(o.find("prepare")->message.find("TLS verification OFF"), std::string::npos);

  // The connection the first send left open was made without verification: it must not
  // carry a send that asks for it.
  r.options.verifyTls = true;
  o = send(r);
  ASSERT_FALSE(o.result);
  EXPECT_TRUE(o.error().starts_with("Could not connect: error sending request for url (" +
                                    tls->url("/hello.txt") + "): "))
      << o.error();
  EXPECT_NE(o.error().find("self-signed certificate"), std::string::npos) << o.error();
  // The message begins like any failed connection, but the kind must tell a certificate problem
  // from a server that cannot be reached.
  EXPECT_EQ(o.kind(), FailureKind::Tls);
}

TEST_F(EngineNghttpd, H2cWithPriorKnowledgeAndAnIpv6Address) {
  auto h2c = testing::start_nghttpd(dir_.path(), docroot_, false);
  ASSERT_TRUE(h2c);
  SendRequest r = make_request("GET", h2c->url("/hello.txt"));
  // Without TLS there is no handshake in which to agree on a version, so the client has to be told
  // to open with HTTP/2.
  r.options.httpVersion = "http2";
  Outcome o;
  // Sends after the first find the earlier sends' connections kept for reuse.
  for (int i = 0; i < 3; ++i) {
    o = send(r);
    ASSERT_TRUE(o.result) << "send " << i << ": " << o.error();
    EXPECT_EQ(o.result->httpVersion, "HTTP/2.0");
    EXPECT_EQ(o.result->bodyText, "hello over h2\n");
  }

  auto v6 = testing::start_nghttpd(dir_.path(), docroot_, false, "::1");
  ASSERT_TRUE(v6);
  r = make_request("GET", v6->url("/hello.txt"));
  r.options.httpVersion = "http2";
  o = send(r);
  ASSERT_TRUE(o.result) << o.error();
  // An IPv6 address is put in brackets, or the colon before the port could not be told from those
  // in the address.
  EXPECT_EQ(o.result->remoteAddr, "[::1]:" + std::to_string(v6->port));
  EXPECT_EQ(o.find("response")->data["remoteAddr"], "[::1]:" + std::to_string(v6->port));
}

TEST_F(EngineNghttpd, HtmlThatIsNotUtf8ComesBackAsBase64) {
  auto h2c = testing::start_nghttpd(dir_.path(), docroot_, false);
  ASSERT_TRUE(h2c);
  SendRequest r = make_request("GET", h2c->url("/bad.html"));
  r.options.httpVersion = "http2";
  Outcome o = send(r);
  ASSERT_TRUE(o.result) << o.error();
  EXPECT_TRUE(o.result->contentType.starts_with("text/html")) << o.result->contentType;
  // The type says text, but the bytes decide: one that is not UTF-8 would be damaged as a string,
  // so the reply leaves bodyText empty and fills bodyBase64. The good page below does the reverse.
  EXPECT_FALSE(o.result->bodyText);
  EXPECT_EQ(o.result->bodyBase64, base64_encode("<p>caf\xe9</p>"));

  // Only the URL changes, so the request keeps its "http2" option, which this cleartext server
  // needs.
  r.url = h2c->url("/good.html");
  o = send(r);
  ASSERT_TRUE(o.result) << o.error();
  EXPECT_EQ(o.result->bodyText, "<p>caf\xc3\xa9</p>");
  EXPECT_FALSE(o.result->bodyBase64);
}

// --- Proxies
// --------------------------------------------------------------------------------------

class EngineProxies : public ::testing::Test {
 protected:
  void SetUp() override {
    ZEMBRA_REQUIRE_PROGRAM(testing::kPython);
    ZEMBRA_REQUIRE_PROGRAM(testing::kNghttpd);
    ZEMBRA_REQUIRE_PROGRAM(testing::kOpenssl);
    ZEMBRA_REQUIRE_PROGRAM(testing::kTinyproxy);
    ZEMBRA_REQUIRE_PROGRAM(testing::kMicrosocks);
    auto httpbin = testing::start_httpbin(dir_.path());
    ASSERT_TRUE(httpbin);
    httpbin_ = std::move(*httpbin);
    // Made before the TLS server starts, since that server is given the same directory.
    ASSERT_TRUE(testing::make_self_signed_cert(dir_.path()));
    fs::create_directories(dir_.path() / "www");
    testing::write_file(dir_.path() / "www" / "hello.txt", "tunnelled\n");
    auto tls = testing::start_nghttpd(dir_.path(), dir_.path() / "www", true);
    ASSERT_TRUE(tls);
    tls_ = std::move(*tls);
    auto tiny = testing::start_tinyproxy(dir_.path());
    ASSERT_TRUE(tiny);
    tinyproxy_ = std::move(*tiny);
    auto socks = testing::start_microsocks(dir_.path());
    ASSERT_TRUE(socks);
    socks_ = std::move(*socks);
  }

  testing::TempDir dir_;
  // Declared after dir_, so the servers are destroyed before the directory they were started with.
  Server httpbin_, tls_, tinyproxy_, socks_;
};

TEST_F(EngineProxies, ProxiesAreUsedAsConfiguredAndTheEnvironmentNever) {
  // Every proxy variable points at a port where nothing listens. In the second round the
  // environment also says to bypass proxies for loopback, which must not matter either.
  std::string dead = "http://127.0.0.1:" + std::to_string(testing::free_port());
  ScopedEnv env;
  // Clears all seven variables first, so settings of the machine running the tests cannot affect
  // the first round, and saves the old values for the destructor to restore.
  for (const char* name : kProxyVariables) env.set(name, std::nullopt);
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    env.set(name, dead);

  struct Case {
    std::string name;
    std::string url;
    std::optional<std::string> proxy;
    std::optional<std::string> no_proxy;
    // The address the engine really connected to: the proxy's when one is used, the server's own
    // when it is bypassed.
    std::string want_remote;
  };
  const std::string tiny = "127.0.0.1:" + std::to_string(tinyproxy_.port);
  const std::string socks = "127.0.0.1:" + std::to_string(socks_.port);
  // httpbin hides the Via header unless asked to show it.
  const std::string echo = httpbin_.url("/headers?show_env=1");
  // A blank proxy counts as none, and an address without a scheme is taken as an HTTP proxy. The
  // https target makes the HTTP proxy open a tunnel with CONNECT. A no-proxy list wins over the
  // proxy of its own request, but only for the hosts it names.
  const std::vector<Case> cases = {
      {"direct", echo, std::nullopt, std::nullopt, httpbin_.address()},
      {"blank proxy", echo, "  ", std::nullopt, httpbin_.address()},
      {"http proxy", echo, "http://user:s3cret@" + tiny, std::nullopt, tiny},
      {"proxy without scheme", echo, tiny, std::nullopt, tiny},
      {"connect", tls_.url("/hello.txt"), "http://" + tiny, std::nullopt, tiny},
      {"socks5", echo, "socks5://" + socks, std::nullopt, socks},
      {"socks5h", tls_.url("/hello.txt"), "socks5h://" + socks, std::nullopt, socks},
      {"no proxy list", echo, "http://" + tiny, "localhost, 127.0.0.1", httpbin_.address()},
      {"no proxy list, socks", echo, "socks5://" + socks, "127.0.0.1", httpbin_.address()},
      {"no proxy list, connect", tls_.url("/hello.txt"), "http://" + tiny, "127.0.0.1",
       tls_.address()},
      {"other hosts in the no proxy list", echo, "http://" + tiny, "localhost,example.test", tiny},
      // Sent again: the connection to the proxy is taken from the cache.
      {"socks5 again", echo, "socks5://" + socks, std::nullopt, socks},
      {"connect again", tls_.url("/hello.txt"), "http://" + tiny, std::nullopt, tiny},
  };
  // The first round would catch an engine that takes its proxy from the environment; the second
  // catches one that obeys the environment's bypass list and so skips the proxy it was given.
  for (bool env_bypasses_loopback : {false, true}) {
    if (env_bypasses_loopback) {
      env.set("no_proxy", "127.0.0.1,localhost");
      env.set("NO_PROXY", "127.0.0.1,localhost");
    }
    for (const Case& c : cases) {
      SendRequest r = make_request("GET", c.url);
      r.options.proxy = c.proxy;
      r.options.noProxy = c.no_proxy;
      // The TLS server's certificate is self-signed, and trust is not what this test is about.
      r.options.verifyTls = false;
      Outcome o = send(r);
      std::string label = c.name + (env_bypasses_loopback ? " (env no_proxy)" : "");
      ASSERT_TRUE(o.result) << label << ": " << o.error();
      EXPECT_EQ(o.result->status, 200) << label;
      EXPECT_EQ(o.result->remoteAddr, c.want_remote) << label;
      // What libcurl did, as the answer records it: a bypassed host is not "via the proxy".
      EXPECT_EQ(o.result->viaProxy, c.want_remote == tiny || c.want_remote == socks) << label;
      // The Via header proves that the request really passed through tinyproxy. It can be checked
      // for plain http only, since in a CONNECT tunnel the proxy cannot add headers.
      if (c.url == echo && c.want_remote == tiny) {
        auto via = o.echo()["headers"].value("Via", "");
        EXPECT_NE(via.find("tinyproxy"), std::string::npos) << label;
      }
      // Traces reach every window: the proxy's password never appears in them.
      EXPECT_EQ(all_trace_text(o).find("s3cret"), std::string::npos) << label;
    }
  }
}

// A Location's bytes reach the next request as the server sent them: bytes that are not UTF-8
// percent-encoded (as curl sends them), valid UTF-8 encoded as UTF-8.
TEST(EngineRedirects, LocationBytesArePassedOnAsSent) {
  struct Case {
    std::string location;
    std::string target;
  };
  // A lone 0xFC is not UTF-8 and becomes "%FC"; "ü" as two bytes becomes "%C3%BC". Escapes already
  // present stay as they are, without turning "%" into "%25" and without changing "%fc" to
  // capitals.
  for (const Case& c : {Case{"/b\xFCr?x=\xFC", "/b%FCr?x=%FC"},
                        {"/b\xC3\xBCr", "/b%C3%BCr"},
                        {"/a%20b?q=%fc", "/a%20b?q=%fc"}}) {
    testing::ScriptedServer server({{302, "", {{"Location", c.location}}}, {200, "ok"}});
    Outcome o = send(make_request("GET", server.base() + "/start"));
    ASSERT_TRUE(o.result) << o.error();
    EXPECT_EQ(o.result->status, 200);
    auto seen = server.seen();
    // A fatal check, because the next line reads the second request, the one made from the
    // Location.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].target, c.target) << c.target;
  }
}

// Servers commonly read only the first Cookie field: the request's Cookie headers go out as one
// field, their values joined with "; " and the jar's cookies after them, on every hop.
TEST(EngineCookies, EveryCookieGoesOutInOneField) {
  struct Case {
    bool use_cookies;
    HeaderList headers;
    HeaderList recorded;  // the request's own cookies in its record of what was sent
    std::string sent;     // the one Cookie field on the wire
  };
  // The names differ in case and another header stands between them, so joining must ignore case
  // and must not depend on the two being neighbours.
  const HeaderList two = {{"Cookie", "csrf=a1"}, {"X-Between", "x"}, {"cookie", "session=b2"}};
  const HeaderList joined = {{"cookie", "csrf=a1; session=b2"}};
  for (const Case& c : {Case{true, two, joined, "csrf=a1; session=b2; jar=j3"},
                        {false, two, joined, "csrf=a1; session=b2"},
                        {true, {{"Cookie", "one=1"}}, {{"cookie", "one=1"}}, "one=1; jar=j3"},
                        {true, {}, {}, "jar=j3"}}) {
    auto jar = std::make_shared<cookies::CookieJar>();
    // The cookie is stored for a host without a port, so it matches the scripted server whichever
    // port that gets.
    jar->store_from_response("127.0.0.1", false, "/", "jar=j3; Path=/");
    // The redirect stays on the same origin, so the request's own cookies must be sent on the
    // second hop too.
    testing::ScriptedServer server({{302, "", {{"Location", "/next"}}}, {200, "ok"}});
    SendRequest r = make_request("GET", server.base() + "/start", c.headers);
    r.options.useCookies = c.use_cookies;
    Outcome o = send(r, jar);
    ASSERT_TRUE(o.result) << o.error();
    auto seen = server.seen();
    ASSERT_EQ(seen.size(), 2u) << c.sent;
    for (const auto& hop : seen) {
      std::vector<std::string> fields;
      for (const auto& [name, value] : hop.fields)
        if (name == "cookie") fields.push_back(value);
      // Comparing the whole list checks two things at once: there is exactly one Cookie field, and
      // its parts come in the right order.
      EXPECT_EQ(fields, std::vector<std::string>{c.sent}) << hop.target;
    }
    HeaderList recorded;
    // The record of request headers leaves out the jar's share: with no Cookie header of its own,
    // the last case records nothing although "jar=j3" was on the wire.
    for (const auto& pair : o.result->requestHeaders)
      if (pair.first == "cookie") recorded.push_back(pair);
    EXPECT_EQ(recorded, c.recorded) << c.sent;
  }
}

// The reply names the cookies the jar attached, hop by hop, as they went out: the answer that
// replaces or deletes them in the jar does not change what the send carried.
TEST(EngineCookies, TheReplyKeepsTheCookiesTheSendCarried) {
  using Reply = testing::ScriptedServer::Reply;
  struct Case {
    const char* label;
    bool use_cookies;
    std::vector<Reply> script;
    HeaderList sent;          // the reply's record of the jar's cookies that went out
    std::vector<std::string> wire;  // the Cookie field of each hop
    std::size_t left;         // cookies in the jar afterwards
  };
  // The three answers a test can script: one replaces sid, one deletes both cookies with
  // Max-Age=0, and one replaces sid while redirecting.
  const Reply rotate = {200, "ok", {{"Set-Cookie", "sid=new-2; Path=/"}}};
  const Reply logout = {200, "bye", {{"Set-Cookie", "sid=; Path=/; Max-Age=0"}, {"Set-Cookie", "theme=; Path=/; Max-Age=0"}}};
  const Reply hop = {302, "", {{"Location", "/next"}, {"Set-Cookie", "sid=new-2; Path=/"}}};
  // In the redirect case the first hop carries old-1 and dark, and the second new-2 and dark. The
  // record gains just the new sid, since theme went out unchanged and is listed once. The final
  // answer then empties the jar.
  for (const Case& c : {
           Case{"replaced", true, {rotate}, {{"sid", "old-1"}, {"theme", "dark"}}, {"sid=old-1; theme=dark"}, 2},
           Case{"deleted", true, {logout}, {{"sid", "old-1"}, {"theme", "dark"}}, {"sid=old-1; theme=dark"}, 0},
           Case{"replaced on a redirect, then deleted",
                true,
                {hop, logout},
                {{"sid", "old-1"}, {"theme", "dark"}, {"sid", "new-2"}},
                {"sid=old-1; theme=dark", "sid=new-2; theme=dark"},
                0},
           Case{"cookies off", false, {rotate}, {}, {""}, 2},
       }) {
    auto jar = std::make_shared<cookies::CookieJar>();
    jar->store_from_response("127.0.0.1", false, "/", "sid=old-1; Path=/");
    // Stored after sid, so it is sent after it. The order holds on the second hop too, so
    // replacing a cookie's value must not move it to the end.
    jar->store_from_response("127.0.0.1", false, "/", "theme=dark; Path=/");
    testing::ScriptedServer server(c.script);
    SendRequest r = make_request("GET", server.base() + "/start");
    r.options.useCookies = c.use_cookies;
    Outcome o = send(r, jar);
    ASSERT_TRUE(o.result) << c.label << ": " << o.error();
    EXPECT_EQ(o.result->sentCookies, c.sent) << c.label;
    std::vector<std::string> wire;
    // A request without a Cookie header adds an empty string, so the list has one entry per hop
    // and "cookies off" can expect exactly one blank.
    for (const auto& seen : server.seen()) wire.push_back(seen.headers.contains("cookie") ? seen.headers.at("cookie") : "");
    EXPECT_EQ(wire, c.wire) << c.label;
    // With cookies off both old cookies remain, as the answer's Set-Cookie is not stored. In the
    // "replaced" case there are also two, because the new sid takes the place of the old.
    EXPECT_EQ(list_cookies(*jar).size(), c.left) << c.label;
    // The record crosses to the page with the reply.
    EXPECT_EQ(Json::parse(reply_json_text(*o.result))["sentCookies"], pairs_json(c.sent)) << c.label;
  }
}

}  // namespace
}  // namespace zembra::http
