#include "http/send_command.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "cookies/cookie_file.hpp"
#include "cookies/cookie_jar.hpp"
#include "http/send_loop.hpp"
#include "support/servers.hpp"

namespace zembra::http {
namespace {

using namespace std::chrono_literals;
namespace zt = zembra::testing;

// Records traces and lets a test wait for one of a kind.
class TraceLog {
 public:
  void add(const TraceEvent& t) {
    std::scoped_lock l(mutex_);
    events_.push_back(t);
    changed_.notify_all();
  }
  bool wait_for_kind(std::string_view kind, std::chrono::seconds limit = 20s) {
    std::unique_lock l(mutex_);
    return changed_.wait_for(l, limit, [&] {
      for (const auto& e : events_)
        if (e.kind == kind) return true;
      return false;
    });
  }
  std::vector<std::string> kinds(std::string_view id = {}) {
    std::scoped_lock l(mutex_);
    std::vector<std::string> out;
    for (const auto& e : events_)
      if (id.empty() || e.id == id) out.push_back(e.kind);
    return out;
  }
  std::vector<TraceEvent> events() {
    std::scoped_lock l(mutex_);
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
  r.options.timeoutMs = 30000;
  r.options.useCookies = cookies;
  return r;
}

class SendCommand : public ::testing::Test {
 protected:
  SendServices services() {
    return SendServices{loop_, table_, jar_, [this](const TraceEvent& t) { log_.add(t); },
                        [this] { ++saves_; (void)cookies::save_cookie_jar(dir_.path(), *jar_); }};
  }
  zt::TempDir dir_;
  SendLoop loop_;
  SendTable table_;
  std::shared_ptr<cookies::CookieJar> jar_ = std::make_shared<cookies::CookieJar>();
  TraceLog log_;
  std::atomic<int> saves_ = 0;
};

TEST_F(SendCommand, ASendThatFailsEarlyIsTracedAndStillSavesTheJar) {
  auto result = run_send(get("empty", "   "), services());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "Enter a URL to send the request");
  EXPECT_EQ(result.error().kind, FailureKind::Failed);
  EXPECT_EQ(log_.kinds(), (std::vector<std::string>{"prepare", "error"}));
  EXPECT_EQ(log_.events().back().message, "Enter a URL to send the request");
  EXPECT_EQ(saves_, 1);
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "cookies.json"));
  EXPECT_EQ(table_.size(), 0u);
}

TEST_F(SendCommand, WithoutCookiesTheJarIsNeverWritten) {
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
    return run_send(get("slow", httpbin->url("/drip?numbytes=20&duration=20&delay=0")), services());
  });
  ASSERT_TRUE(log_.wait_for_kind("response"));
  EXPECT_TRUE(table_.cancel("slow"));
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready) << "the cancel did not end the send";
  auto result = pending.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "Request cancelled");
  EXPECT_EQ(result.error().kind, FailureKind::Cancelled);
  auto kinds = log_.kinds();
  EXPECT_EQ(kinds.back(), "cancelled");
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "complete"), 0);
  EXPECT_FALSE(table_.cancel("slow")) << "a second cancel";
  // No connection to the server is left open.
  auto sockets = zt::run_program({"/usr/bin/ss", "-Htn", "state", "established", "dport", "=",
                                  ":" + std::to_string(httpbin->port)});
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
  ASSERT_TRUE(log_.wait_for_kind("response"));
  auto newer = run_send(get("same", httpbin->url("/get")), services());
  ASSERT_TRUE(newer) << newer.error().text;
  EXPECT_EQ(newer->status, 200);
  ASSERT_EQ(older.wait_for(10s), std::future_status::ready);
  auto first = older.get();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().text, "Request cancelled");
  EXPECT_EQ(first.error().kind, FailureKind::Cancelled);
  EXPECT_EQ(table_.size(), 0u);
}

TEST_F(SendCommand, TracesOfASuccessfulSendComeInOrder) {
  ZEMBRA_REQUIRE_PROGRAM(zt::kPython);
  auto httpbin = zt::start_httpbin(dir_.path());
  ASSERT_TRUE(httpbin);
  auto result = run_send(get("ok", httpbin->url("/cookies/set?flavour=oat")), services());
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(log_.kinds(),
            (std::vector<std::string>{"prepare", "send", "redirect", "response", "complete"}));
  double last = 0;
  for (const auto& e : log_.events()) {
    EXPECT_GE(e.tMs, last) << e.kind;
    last = e.tMs;
  }
  auto again = run_send(get("ok2", httpbin->url("/get")), services());
  ASSERT_TRUE(again);
  EXPECT_EQ(log_.kinds("ok2")[1], "cookies") << "the jar's cookie is attached and traced";
}

}  // namespace
}  // namespace zembra::http
