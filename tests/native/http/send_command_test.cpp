/*
 * Runs whole sends through run_send against local servers and proxies, and checks the result
 * together with the traces, the cookie file and the table of running sends. The fixture supplies
 * the services: traces go to a log that tests can wait on, and the save callback counts its calls
 * and writes the jar to a temporary directory. Cancel tests run a send on a second thread, wait
 * for its "response" trace, and then act on it through the shared table. Sends within one test
 * share the loop, table, jar and log, so a later send sees what an earlier one left behind.
 */
#include "http/send_command.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "cookies/cookie_file.hpp"
#include "cookies/cookie_jar.hpp"
#include "http/send_loop.hpp"
#include "support/scripted_server.hpp"
#include "support/servers.hpp"

namespace zembra::http {
namespace {

using namespace std::chrono_literals;
namespace zt = zembra::testing;

// Records traces and lets a test wait for one of a kind.
class TraceLog {
 public:
  void add(const TraceEvent& t) {
    // Some tests run a send on another thread while the test thread waits on or reads the log.
    std::scoped_lock l(mutex_);
    events_.push_back(t);
    changed_.notify_all();
  }
  bool wait_for_kind(std::string_view kind, std::chrono::seconds limit = 20s) {
    std::unique_lock l(mutex_);
    // The predicate looks through all events so far, so a trace recorded before the wait began
    // still counts. It does not look at the id, and a wait that runs out of time returns false.
    return changed_.wait_for(l, limit, [&] {
      for (const auto& e : events_)
        if (e.kind == kind) return true;
      return false;
    });
  }
  // An empty id selects the traces of all sends.
  std::vector<std::string> kinds(std::string_view id = {}) {
    std::scoped_lock l(mutex_);
    std::vector<std::string> out;
    for (const auto& e : events_)
      if (id.empty() || e.id == id) out.push_back(e.kind);
    return out;
  }
  std::vector<TraceEvent> events() {
    std::scoped_lock l(mutex_);
    // A copy, so the caller can walk it without the lock while more traces arrive.
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<TraceEvent> events_;
};

SendRequest get(std::string id, std::string url, bool cookies = true) {
  SendRequest r;
  r.id = std::move(id);
  r.method = "GET";
  r.url = std::move(url);
  // Longer than the 20-second bodies used below, so a send that ends early there was not ended by
  // its timeout.
  r.options.timeoutMs = 30000;
  r.options.useCookies = cookies;
  return r;
}

class SendCommand : public ::testing::Test {
 protected:
  SendServices services() {
    // The callbacks hold this fixture's address, so a send must end before the fixture is
    // destroyed.
    return SendServices{loop_, table_, jar_, [this](const TraceEvent& t) { log_.add(t); },
                        [this] { ++saves_; (void)cookies::save_cookie_jar(dir_.path(), *jar_); }};
  }
  zt::TempDir dir_;
  SendLoop loop_;
  SendTable table_;
  // Shared by the sends of one test, so a cookie set by one is there for the next.
  std::shared_ptr<cookies::CookieJar> jar_ = std::make_shared<cookies::CookieJar>();
  TraceLog log_;
  // Atomic because sends started with std::async may call the save callback from their own thread,
  // while another send runs.
  std::atomic<int> saves_ = 0;
};

TEST_F(SendCommand, ASendThatFailsEarlyIsTracedAndStillSavesTheJar) {
  // A URL of spaces counts as no URL, so the send fails before it needs a server.
  auto result = run_send(get("empty", "   "), services());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "Enter a URL to send the request");
  EXPECT_EQ(result.error().kind, FailureKind::Failed);
  EXPECT_EQ(log_.kinds(), (std::vector<std::string>{"prepare", "error"}));
  EXPECT_EQ(log_.events().back().message, "Enter a URL to send the request");
  // The jar is saved once even though nothing was sent, and the send's table entry is gone
  // afterwards.
  EXPECT_EQ(saves_, 1);
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "cookies.json"));
  EXPECT_EQ(table_.size(), 0u);
}

// A failed send's "error" trace says whether the exchange it failed on went to the proxy, and
// the status with which the proxy itself refused a tunnel; a proxy that cannot be reached is
// named in the error. The page speaks of the proxy's password only when the proxy asked.
TEST_F(SendCommand, AFailedSendsEndSaysWhatTheProxyHadToDoWithIt) {
  ZEMBRA_REQUIRE_PROGRAM(zt::kTinyproxy);
  // Both proxies run at the same time, so they get separate directories.
  std::filesystem::create_directories(dir_.path() / "open");
  std::filesystem::create_directories(dir_.path() / "asks");
  auto open = zt::start_tinyproxy(dir_.path() / "open");
  ASSERT_TRUE(open);
  // The extra configuration line makes this proxy demand a user and password; the other one takes
  // requests from the test without them.
  auto asks = zt::start_tinyproxy(dir_.path() / "asks", "BasicAuth ann s3cr3tPw\n");
  ASSERT_TRUE(asks);
  const std::string open_proxy = "http://" + open->address();
  const std::string asking = asks->address();
  // A "proxy" that answers with a cut body: the request went to it, then the send failed.
  zt::ScriptedServer cutting({{.status = 200, .body = std::string(4000, 'x'), .cut = true}});
  // Ports held shut for the whole table: a port only free a moment ago may meanwhile be taken by
  // a test running beside this one, which would then get these sends.
  const zt::RefusedPort refusing, shut;
  // This port stands for the target server and the one below for the proxy. As they differ, an
  // error that names a port shows which connection was refused.
  const int refused_port = refusing.port();
  const std::string refused = "http://127.0.0.1:" + std::to_string(refused_port) + "/x";
  const int closed = shut.port();
  const std::string closed_at = "127.0.0.1:" + std::to_string(closed);
  // Through the open proxy to a server that sends the client on to a host the list bypasses,
  // which refuses the connection.
  zt::ScriptedServer redirecting(
      {{.status = 302,
        .headers = {{"Location", "http://localhost:" + std::to_string(refused_port) + "/x"}}}});

  struct Case {
    std::string name, url;
    // Without a bypass list, or with an empty one, the cases expect the proxy to be used.
    std::optional<std::string> proxy, no_proxy;
    // Describes the hop that failed, not the first one: the redirect case starts through the proxy
    // but expects false, because the bypassed second hop is the one refused.
    bool via_proxy;
    Json proxy_status;  // null: the proxy refused no tunnel
    std::string text_starts;
  };
  // Ends at the bracket because the URL that follows differs from case to case.
  const std::string through = "Could not connect: error sending request for url (";
  // An https target needs a tunnel, so the proxy's own refusal gives a status: 407 with no
  // credentials, 401 with a user but no password, and 500 when the open proxy cannot reach the
  // port. A plain http target needs no tunnel, so its status stays null. The bypass cases give a
  // proxy that is shut, so a send that wrongly used it would report the proxy as unreachable
  // instead of the target.
  const Case cases[] = {
      {"a closed proxy port", refused, "http://" + closed_at, std::nullopt, true, nullptr,
       "Could not reach the proxy " + closed_at + ": error sending request for url (" + refused +
           ")"},
      {"a closed SOCKS proxy port", refused, "socks5://" + closed_at, "", true, nullptr,
       "Could not reach the proxy " + closed_at + ": "},
      {"a closed proxy port, given without a scheme", refused, closed_at, std::nullopt, true,
       nullptr, "Could not reach the proxy " + closed_at + ": "},
      {"the proxy's own address, bypassed", "http://" + closed_at + "/", "http://" + closed_at,
       "127.0.0.1", false, nullptr, through},
      {"through the proxy, then redirected to a bypassed host that refuses",
       redirecting.base() + "/start", open_proxy, "localhost", false, nullptr, through},
      {"a tunnel the proxy refuses without a password",
       "https://127.0.0.1:" + std::to_string(refused_port) + "/", "http://" + asking, std::nullopt,
       true, 407, through},
      {"a tunnel the proxy refuses for a user without a password",
       "https://127.0.0.1:" + std::to_string(refused_port) + "/", "http://ann@" + asking,
       std::nullopt, true, 401, through},
      {"a tunnel the open proxy cannot make",
       "https://127.0.0.1:" + std::to_string(refused_port) + "/", open_proxy, std::nullopt, true,
       500, through},
      {"a proxy that cuts its answer short", refused, cutting.base(), std::nullopt, true, nullptr,
       "request or response body error for url ("},
      {"a bypassed host that refuses", refused, "http://" + closed_at, "localhost, 127.0.0.1",
       false, nullptr, through},
      {"every host bypassed", refused, "http://" + closed_at, "*", false, nullptr, through},
      {"an invalid URL with an empty host", "http://:8080/x", "http://" + closed_at, std::nullopt,
       false, nullptr, "Invalid URL"},
      {"no proxy at all", refused, std::nullopt, std::nullopt, false, nullptr, through},
  };
  for (const Case& c : cases) {
    // The case name is also the send's id, which lets its traces be found in the log that all
    // cases share.
    SendRequest r = get(c.name, c.url, /*cookies=*/false);
    r.options.proxy = c.proxy;
    r.options.noProxy = c.no_proxy;
    auto result = run_send(r, services());
    ASSERT_FALSE(result) << c.name;
    const auto events = log_.events();
    auto end = std::find_if(events.begin(), events.end(),
                            [&](const TraceEvent& e) { return e.id == c.name && e.kind == "error"; });
    // The iterator is read below, so a missing "error" trace has to stop the test here.
    ASSERT_NE(end, events.end()) << c.name;
    EXPECT_EQ(end->message, result.error().text) << c.name;
    // Compares the whole object, so an added or missing key fails as well as a wrong value.
    EXPECT_EQ(end->data, Json({{"viaProxy", c.via_proxy}, {"proxyStatus", c.proxy_status}}))
        << c.name << ": " << end->message;
    EXPECT_TRUE(result.error().text.starts_with(c.text_starts))
        << c.name << ": " << result.error().text;
    if (c.text_starts.starts_with("Could not reach the proxy")) {
      // libcurl's own reason is kept.
      EXPECT_NE(
          result.error().text.find("Failed to connect to 127.0.0.1 port " + std::to_string(closed)),
          std::string::npos)
          << c.name << ": " << result.error().text;
      // A proxy that cannot be reached has its own failure kind, so callers need not search the
      // text for it.
      EXPECT_EQ(result.error().kind, FailureKind::Unreachable) << c.name;
    }
  }
  // The redirect's first hop went through the proxy (tinyproxy says so in Via).
  ASSERT_EQ(redirecting.seen().size(), 1u);
  // The one request seen is the first hop; the second went to the refused port.
  EXPECT_EQ(redirecting.seen()[0].target, "/start");
  EXPECT_NE(redirecting.seen()[0].headers["via"].find("tinyproxy"), std::string::npos);
  // Exactly one request shows that the send did reach the "proxy", and was not tried again after
  // the cut.
  EXPECT_EQ(cutting.seen().size(), 1u);
}

TEST_F(SendCommand, WithoutCookiesTheJarIsNeverWritten) {
  // Fails the same way as the empty URL above, so the cookie setting alone accounts for the
  // missing save.
  auto result = run_send(get("nocookies", "   ", /*cookies=*/false), services());
  ASSERT_FALSE(result);
  EXPECT_EQ(saves_, 0);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "cookies.json"));
}

TEST_F(SendCommand, CancellingMidBodyEndsTheSendAndItsConnection) {
  ZEMBRA_REQUIRE_PROGRAM(zt::kPython);
  auto httpbin = zt::start_httpbin(dir_.path());
  ASSERT_TRUE(httpbin);
  // 20 bytes over 20 seconds: the send is surely still reading when it is cancelled.
  auto pending = std::async(std::launch::async, [&] {
    // If an assertion leaves the test early, the future's destructor waits for this send, so the
    // server and fixture it uses are still alive until it ends.
    return run_send(get("slow", httpbin->url("/drip?numbytes=20&duration=20&delay=0")), services());
  });
  ASSERT_TRUE(log_.wait_for_kind("response"));
  // The "response" trace has been seen, so the send is registered and its body is still arriving;
  // true means the table found it.
  EXPECT_TRUE(table_.cancel("slow"));
  // Ten seconds is well short of what the body still needs, so being ready by then means the
  // cancel ended the send.
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready) << "the cancel did not end the send";
  auto result = pending.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "Request cancelled");
  EXPECT_EQ(result.error().kind, FailureKind::Cancelled);
  auto kinds = log_.kinds();
  EXPECT_EQ(kinds.back(), "cancelled");
  // A cancelled send must not be traced as complete as well.
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "complete"), 0);
  EXPECT_FALSE(table_.cancel("slow")) << "a second cancel";
  // No connection to the server is left open.
  auto sockets = zt::run_program({"/usr/bin/ss", "-Htn", "state", "established", "dport", "=",
                                  ":" + std::to_string(httpbin->port)});
  // The header line is turned off with -H, so empty output means no established connection to the
  // server's port. The check is left out when the program gives no result.
  if (sockets) {
    EXPECT_EQ(*sockets, "");
  }
}

TEST_F(SendCommand, ANewerSendUnderTheSameIdCancelsTheOlder) {
  ZEMBRA_REQUIRE_PROGRAM(zt::kPython);
  auto httpbin = zt::start_httpbin(dir_.path());
  ASSERT_TRUE(httpbin);
  auto older = std::async(std::launch::async, [&] {
    return run_send(get("same", httpbin->url("/drip?numbytes=10&duration=20&delay=0")), services());
  });
  // The older send must be in the table before the newer one starts. Otherwise the two could
  // register the other way round and the wrong one would be cancelled.
  ASSERT_TRUE(log_.wait_for_kind("response"));
  // Runs on the test thread while the older send is still reading; adding the same id to the table
  // is what fires the older one's signal.
  auto newer = run_send(get("same", httpbin->url("/get")), services());
  ASSERT_TRUE(newer) << newer.error().text;
  EXPECT_EQ(newer->status, 200);
  ASSERT_EQ(older.wait_for(10s), std::future_status::ready);
  auto first = older.get();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().text, "Request cancelled");
  EXPECT_EQ(first.error().kind, FailureKind::Cancelled);
  // Checked once both sends have ended, so neither clean-up may leave an entry behind.
  EXPECT_EQ(table_.size(), 0u);
}

TEST_F(SendCommand, TracesOfASuccessfulSendComeInOrder) {
  ZEMBRA_REQUIRE_PROGRAM(zt::kPython);
  auto httpbin = zt::start_httpbin(dir_.path());
  ASSERT_TRUE(httpbin);
  // This address sets a cookie and then redirects, which gives the single "redirect" trace and
  // fills the jar for the second send.
  auto result = run_send(get("ok", httpbin->url("/cookies/set?flavour=oat")), services());
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(log_.kinds(),
            (std::vector<std::string>{"prepare", "send", "redirect", "response", "complete"}));
  double last = 0;
  for (const auto& e : log_.events()) {
    // Times may be equal but must not go back. The log holds just this one send so far, so the
    // times share one starting point.
    EXPECT_GE(e.tMs, last) << e.kind;
    last = e.tMs;
  }
  auto again = run_send(get("ok2", httpbin->url("/get")), services());
  ASSERT_TRUE(again);
  // Index 1 is the trace right after "prepare". The first send has "send" there, as the jar was
  // still empty when it started.
  EXPECT_EQ(log_.kinds("ok2")[1], "cookies") << "the jar's cookie is attached and traced";
}

}  // namespace
}  // namespace zembra::http
