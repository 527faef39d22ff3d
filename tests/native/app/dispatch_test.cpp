#include "app/dispatch.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>

#include "app/app_state.hpp"
#include "lib/files.hpp"
#include "lib/text.hpp"
#include "support/app_context.hpp"
#include "support/fake_shell.hpp"
#include "support/scripted_server.hpp"
#include "support/servers.hpp"

namespace zembra {
namespace {

namespace fs = std::filesystem;

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("zembra-dispatch-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    state_.data_dir = dir_;
    app_.state = &state_;
  }
  void TearDown() override {
    runtime_.join();
    fs::remove_all(dir_);
  }

  // Calls `name` from the main window without waiting; the answer lands in `log`.
  void send(const AnswerLog& log, std::string name, Json args,
            const CommandTables& tables = app_command_tables()) {
    dispatch(app_, Invocation{name, std::move(args), "main", Responder(name, log.sink())}, true,
             tables);
  }

  fs::path dir_;
  AppState state_;
  FakeShell shell_;
  Runtime runtime_{4, 8};  // several threads in each pool, so nothing is ordered by accident
  AppHandle app_{built_in_context(), shell_, runtime_};
};

// The page saves a store every time the user pauses; two saves in a row must land in the order
// they were made, and a read after a write must see it, though neither runs on the UI loop.
TEST_F(DispatchTest, WritesToAStoreLandInTheOrderTheyWereMade) {
  constexpr int kWrites = 200;
  AnswerLog writes;
  for (int i = 1; i <= kWrites; ++i)
    send(writes, "store_write", {{"name", "workspace"}, {"contents", std::to_string(i)}});
  AnswerLog read;
  send(read, "store_read", {{"name", "workspace"}});
  ASSERT_TRUE(writes.wait_for(kWrites));
  ASSERT_TRUE(read.wait_for(1));
  for (const AnswerLog::Delivered& d : writes.delivered())
    EXPECT_TRUE(d.answer.ok) << d.answer.payload;
  EXPECT_TRUE(read.delivered()[0].answer.text);
  EXPECT_EQ(read.delivered()[0].answer.payload, std::to_string(kWrites));
  auto text = store_read(dir_, "workspace");
  ASSERT_TRUE(text && *text);
  EXPECT_EQ(**text, std::to_string(kWrites));
}

// A store's text crosses as itself, not escaped into a JSON string; a sink that needs JSON gets
// exactly the text the answer had when it was a JSON string value. A missing store is null.
TEST_F(DispatchTest, AStoreIsReadAsATextAnswer) {
  using namespace std::string_literals;
  const std::vector<std::string> stored = {
      "{\"name\": \"a \\\"quoted\\\" name\", \"url\": \"https://x.test/?q=1&r=\\u00e9\"}",
      "\xEF\xBB\xBF{\"bom\": true}\n",
      "nul \0 inside, tab\t, line\n, caf\xC3\xA9 \xF0\x9F\x98\x80"s,
      "",
  };
  for (const std::string& text : stored) {
    ASSERT_TRUE(write_file_atomically(dir_ / "workspace.json", text));
    AnswerLog log;
    send(log, "store_read", {{"name", "workspace"}});
    ASSERT_TRUE(log.wait_for(1));
    const Answer a = log.delivered()[0].answer;
    ASSERT_TRUE(a.ok) << a.payload;
    EXPECT_TRUE(a.text);
    EXPECT_EQ(a.payload, text);
    const Answer json = answer_json(a);
    EXPECT_FALSE(json.text);
    EXPECT_EQ(json.payload, json_text(OrderedJson(text)));
    EXPECT_EQ(Json::parse(json.payload).get<std::string>(), text);
  }
  AnswerLog missing;
  send(missing, "store_read", {{"name", "history"}});
  ASSERT_TRUE(missing.wait_for(1));
  EXPECT_TRUE(missing.delivered()[0].answer.ok);
  EXPECT_FALSE(missing.delivered()[0].answer.text);
  EXPECT_EQ(missing.delivered()[0].answer.payload, "null");
}

// A write cut short at exit leaves its temporary file beside the store: the next start reads the
// store as it was, and the next write replaces the store and leaves that file alone (it may be
// another instance's write in progress).
TEST_F(DispatchTest, ALeftoverTemporaryFileNeverShadowsTheStore) {
  ASSERT_TRUE(write_file_atomically(dir_ / "workspace.json", "{\"kept\":true}"));
  {
    std::ofstream partial(dir_ / "workspace.json.4242-0-0123abcd.tmp", std::ios::binary);
    partial << "{\"collections\":[{\"id\":\"cut sho";
  }
  AnswerLog read;
  send(read, "store_read", {{"name", "workspace"}});
  ASSERT_TRUE(read.wait_for(1));
  EXPECT_EQ(read.delivered()[0].answer.payload, "{\"kept\":true}");
  AnswerLog write;
  send(write, "store_write", {{"name", "workspace"}, {"contents", "{}"}});
  ASSERT_TRUE(write.wait_for(1));
  EXPECT_TRUE(write.delivered()[0].answer.ok) << write.delivered()[0].answer.payload;
  EXPECT_TRUE(fs::exists(dir_ / "workspace.json.4242-0-0123abcd.tmp"));
  auto text = store_read(dir_, "workspace");
  ASSERT_TRUE(text && *text);
  EXPECT_EQ(**text, "{}");
}

// A page can send megabytes where a name is expected; the error repeats only the start of it.
TEST_F(DispatchTest, InputRepeatedInAnErrorIsCutShort) {
  const std::string huge(10 << 20, 'n');
  const std::string ellipsis = "\u2026";
  const auto n = [&](std::size_t count) { return std::string(count, 'n') + ellipsis; };
  const std::string long_path = "/" + huge;
  const std::string shown_path = "/" + std::string(kShownPathChars - 1, 'n') + ellipsis;
  struct Case {
    std::string name;
    Json args;
    std::string want;
  };
  const std::vector<Case> cases = {
      {huge, Json::object(), "Command " + n(kEchoedChars) + " not found"},
      {"plugin:window|" + huge, Json::object(),
       "Command window|" + n(kEchoedChars - 7) + " is not allowed for window \"main\""},
      {"store_read", {{"name", huge}}, "Unknown store: " + n(kEchoedChars)},
      {"store_write", {{"name", huge}, {"contents", "{}"}}, "Unknown store: " + n(kEchoedChars)},
      {"mcp_probe_localhost", {{"ports", {huge}}},
       "Invalid argument \"ports\" for command mcp_probe_localhost: expected a port number from "
       "0 to 65535, found \"" + n(kEchoedChars - 1)},
      {"read_text_file", {{"path", long_path}},
       "Could not read " + shown_path + ": File name too long (36)"},
      {"write_file", {{"path", long_path}, {"text", "x"}},
       "Could not write " + shown_path + ": File name too long (36)"},
      {"plugin:opener|open_url", {{"url", "file://" + huge}},
       "Not allowed to open url file://" + n(kEchoedChars - 7)},
  };
  for (const Case& c : cases) {
    AnswerLog log;
    send(log, c.name, c.args);
    ASSERT_TRUE(log.wait_for(1)) << c.name.substr(0, 40);
    const Answer a = log.delivered()[0].answer;
    EXPECT_FALSE(a.ok);
    // Not printed whole on failure: it may be megabytes.
    EXPECT_TRUE(a.payload == c.want) << c.name.substr(0, 40) << " answered " << a.payload.size()
                                     << " bytes: " << a.payload.substr(0, 300);
  }
}

TEST_F(DispatchTest, FileCommandsDoNotAnswerOnTheCallingThread) {
  for (std::string_view name : {"store_write", "store_read", "write_file", "read_text_file",
                                "cookies_remove", "cookies_clear"}) {
    AnswerLog log;
    const Json args = {{"name", "settings"},
                       {"contents", "{}"},
                       {"path", (dir_ / "f.txt").string()},
                       {"text", "x"},
                       {"domain", "a.test"}};
    send(log, std::string(name), args);
    ASSERT_TRUE(log.wait_for(1)) << name;
    EXPECT_NE(log.delivered()[0].thread, std::this_thread::get_id()) << name;
  }
}

// What a command throws never leaves the dispatcher: the call is answered with its text, on
// whichever thread the command ran.
TEST_F(DispatchTest, ACommandThatThrowsIsAnsweredWithAnError) {
  static constexpr auto throws = [](Call&) -> Result<OrderedJson> {
    throw std::runtime_error("boom");
  };
  static constexpr CommandRow kRows[] = {
      {"inline", Runs::Inline, {}, throws},
      {"ui", Runs::Ui, {}, throws},
      {"task", Runs::Task, {}, throws},
      {"blocking", Runs::Blocking, {}, throws},
      {"files", Runs::Files, {}, throws},
      {"later", Runs::Task, {}, nullptr, [](Call&, Responder&&) { throw 42; }},
  };
  const CommandTables tables{kRows, {}};
  for (const CommandRow& row : kRows) {
    AnswerLog log;
    send(log, std::string(row.name), Json::object(), tables);
    ASSERT_TRUE(log.wait_for(1)) << row.name;
    ASSERT_EQ(log.count(), 1u);
    EXPECT_FALSE(log.delivered()[0].answer.ok);
    EXPECT_EQ(log.delivered()[0].answer.payload,
              "Command " + std::string(row.name) + (row.later ? " failed" : " failed: boom"));
    EXPECT_EQ(log.delivered()[0].answer.kind, FailureKind::Failed);
  }
  EXPECT_TRUE(shell_.drain());
  EXPECT_TRUE(shell_.escaped().empty());
}

Json send_args(std::string id, std::string method, std::string url,
               Json body = {{"type", "none"}}) {
  return {{"req",
           {{"id", std::move(id)},
            {"method", std::move(method)},
            {"url", std::move(url)},
            {"headers", Json::array()},
            {"body", std::move(body)},
            {"options",
             {{"timeoutMs", 20000},
              {"followRedirects", true},
              {"maxRedirects", 5},
              {"verifyTls", true},
              {"useCookies", false},
              {"maxBodyBytes", 0},
              {"httpVersion", "auto"}}}}}};
}

// A send is registered before it waits for a worker: cancelling it while every worker is busy
// ends it, and it never reaches the server afterwards, however long it waited (longer than the
// table remembers cancels of sends it does not know).
TEST_F(DispatchTest, ASendCancelledWhileItWaitsForAWorkerSendsNothing) {
  testing::ScriptedServer server({{200, "late"}});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  for (int i = 0; i < 4; ++i)
    runtime_.spawn([released] { released.wait_for(std::chrono::seconds(20)); });

  AnswerLog sent;
  send(sent, "send_request",
       send_args("queued", "POST", server.base() + "/x", {{"type", "text"}, {"content", "once"}}));
  AnswerLog cancelled;
  send(cancelled, "cancel_request", {{"id", "queued"}});
  ASSERT_TRUE(cancelled.wait_for(1));
  EXPECT_EQ(cancelled.delivered()[0].answer.payload, "true");
  std::this_thread::sleep_for(std::chrono::seconds(11));
  release.set_value();

  ASSERT_TRUE(sent.wait_for(1));
  EXPECT_FALSE(sent.delivered()[0].answer.ok);
  EXPECT_EQ(sent.delivered()[0].answer.payload, "Request cancelled");
  EXPECT_EQ(sent.delivered()[0].answer.kind, FailureKind::Cancelled);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(server.seen().empty());
}

// Answers every connection after a pause, many at once, counting how many it held at once.
class SlowServer {
 public:
  explicit SlowServer(std::chrono::milliseconds pause) : pause_(pause) {
    listener_ = testing::listen_on_loopback(port_, 256);
    thread_ = std::thread([this] { serve(); });
  }
  ~SlowServer() {
    stop_ = true;
    thread_.join();
    for (std::thread& t : answering_) t.join();
    ::close(listener_);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int most_at_once() const { return most_; }

 private:
  void serve() {
    // Bounded: a test that forgets its server leaves it running for a minute at most.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) answering_.emplace_back([this, fd] { answer(fd); });
    }
  }
  void answer(int fd) {
    char buf[4096];
    std::string in;
    while (in.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return (void)::close(fd);
      in.append(buf, static_cast<std::size_t>(n));
    }
    int now = ++open_;
    for (int seen = most_; now > seen && !most_.compare_exchange_weak(seen, now);) {
    }
    std::this_thread::sleep_for(pause_);
    --open_;
    std::string out = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 4\r\n\r\nslow";
    ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    ::close(fd);
  }

  std::chrono::milliseconds pause_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> open_{0}, most_{0};
  std::thread thread_;
  std::vector<std::thread> answering_;  // the serving thread's only
};

// Sends wait for their servers on the send loop, not on the runtime's four workers.
TEST_F(DispatchTest, FiftySendsToASlowServerWaitForItTogether) {
  constexpr int kSends = 50;
  SlowServer server(std::chrono::seconds(3));
  AnswerLog sent;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kSends; ++i)
    send(sent, "send_request", send_args("slow-" + std::to_string(i), "GET", server.base() + "/"));
  ASSERT_TRUE(sent.wait_for(kSends, std::chrono::seconds(30)));
  auto took = std::chrono::steady_clock::now() - start;
  for (const AnswerLog::Delivered& d : sent.delivered()) {
    ASSERT_TRUE(d.answer.ok) << d.answer.payload.substr(0, 300);
    EXPECT_NE(d.answer.payload.find("\"bodyText\":\"slow\""), std::string::npos);
  }
  // One after the other four at a time, they would take 39 s.
  EXPECT_LT(took, std::chrono::seconds(15));
  EXPECT_GT(server.most_at_once(), 4);
}

// Other commands answer while many sends wait for a server that never answers; each of those
// sends still ends at once when cancelled.
TEST_F(DispatchTest, OtherCommandsAnswerWhileManySendsHang) {
  constexpr int kSends = 200;
  int port = 0;
  int silent = testing::listen_on_loopback(port, 512);
  ASSERT_GE(silent, 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  AnswerLog sent;
  for (int i = 0; i < kSends; ++i)
    send(sent, "send_request", send_args("hang-" + std::to_string(i), "GET", url));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  AnswerLog other;
  send(other, "mcp_probe_localhost", {{"ports", Json::array()}});
  ASSERT_TRUE(other.wait_for(1, std::chrono::seconds(5)));
  EXPECT_EQ(other.delivered()[0].answer.payload, "[]");
  EXPECT_EQ(sent.count(), 0u);

  AnswerLog cancels;
  for (int i = 0; i < kSends; ++i)
    send(cancels, "cancel_request", {{"id", "hang-" + std::to_string(i)}});
  ASSERT_TRUE(cancels.wait_for(kSends));
  ASSERT_TRUE(sent.wait_for(kSends, std::chrono::seconds(10)));
  for (const AnswerLog::Delivered& d : sent.delivered())
    EXPECT_EQ(d.answer.payload, "Request cancelled");
  ::close(silent);
}

// The page branches on a failure's kind, never on its text: each kind has its own name there.
TEST(WireKind, EveryFailureKindHasItsOwnName) {
  const std::pair<FailureKind, std::string_view> cases[] = {
      {FailureKind::Failed, "failed"},           {FailureKind::Cancelled, "cancelled"},
      {FailureKind::TimedOut, "timed-out"},      {FailureKind::Unreachable, "unreachable"},
      {FailureKind::Tls, "tls"},                 {FailureKind::Refused, "refused"},
  };
  for (const auto& [kind, name] : cases) EXPECT_EQ(wire_kind(kind), name);
}

// A responder answers a failure with its kind; a plain text rejection, and a responder let go
// unanswered, are of kind "failed".
TEST(ResponderKinds, AFailureKeepsItsKindAndAPlainRejectionIsFailed) {
  struct Case {
    std::string name;
    std::function<void(Responder&)> answer;
    FailureKind kind;
    std::string text;
  };
  const Case cases[] = {
      {"failure", [](Responder& r) { r.reject(Failure{FailureKind::TimedOut, "Request timed out after 5 ms"}); },
       FailureKind::TimedOut, "Request timed out after 5 ms"},
      {"kind and text", [](Responder& r) { r.reject(FailureKind::Refused, "not for you"); },
       FailureKind::Refused, "not for you"},
      {"text", [](Responder& r) { r.reject("Skipped by nothing: a plain failure"); }, FailureKind::Failed,
       "Skipped by nothing: a plain failure"},
      {"dropped", [](Responder&) {}, FailureKind::Failed, "Command c ended without an answer"},
  };
  for (const Case& c : cases) {
    AnswerLog log;
    {
      Responder r("c", log.sink());
      c.answer(r);
    }
    ASSERT_EQ(log.count(), 1u) << c.name;
    const Answer a = log.delivered()[0].answer;
    EXPECT_FALSE(a.ok) << c.name;
    EXPECT_EQ(a.kind, c.kind) << c.name;
    EXPECT_EQ(a.payload, c.text) << c.name;
  }
}

// Calls that fail for different reasons answer with the kind the page branches on: a send
// that finds no server, one that runs out of time, a built-in this window may not call, and a
// command's own failure.
TEST_F(DispatchTest, FailuresAnswerWithTheirKind) {
  SlowServer slow(std::chrono::seconds(3));
  Json timing_out = send_args("slow", "GET", slow.base() + "/");
  timing_out["req"]["options"]["timeoutMs"] = 200;
  struct Case {
    std::string name;
    Json args;
    FailureKind kind;
    std::string text_start;
  };
  const Case cases[] = {
      {"send_request", send_args("nowhere", "GET", "http://127.0.0.1:" + std::to_string(testing::free_port()) + "/"),
       FailureKind::Unreachable, "Could not connect: "},
      {"send_request", timing_out, FailureKind::TimedOut, "Request timed out after 200 ms"},
      {"send_request", send_args("blank", "GET", "  "), FailureKind::Failed, "Enter a URL to send the request"},
      {"plugin:window|minimize", {{"label", "main"}}, FailureKind::Refused,
       "Command window|minimize is not allowed for window \"main\""},
      {"store_write", {{"name", "workspace"}}, FailureKind::Failed, "Invalid argument \"contents\""},
  };
  for (const Case& c : cases) {
    AnswerLog log;
    send(log, c.name, c.args);
    ASSERT_TRUE(log.wait_for(1)) << c.name << " " << c.args.dump();
    const Answer a = log.delivered()[0].answer;
    EXPECT_FALSE(a.ok) << a.payload;
    EXPECT_EQ(a.kind, c.kind) << a.payload;
    EXPECT_TRUE(a.payload.starts_with(c.text_start)) << a.payload;
  }
  EXPECT_TRUE(shell_.drain());
}

// Once the program has begun to close, no send starts: one asked for then is answered cancelled.
TEST_F(DispatchTest, NoSendStartsOnceTheProgramIsClosing) {
  state_.closing = true;
  AnswerLog log;
  send(log, "send_request", send_args("closing", "GET", "http://127.0.0.1:9/"));
  ASSERT_TRUE(log.wait_for(1));
  const Answer a = log.delivered()[0].answer;
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.kind, FailureKind::Cancelled);
  EXPECT_EQ(a.payload, "Zembra is closing");
}

}  // namespace
}  // namespace zembra
