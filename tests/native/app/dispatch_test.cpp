#include "app/dispatch.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>

#include "app/app_state.hpp"
#include "lib/files.hpp"
#include "lib/text.hpp"
#include "support/app_context.hpp"
#include "support/fake_shell.hpp"
#include "support/scripted_server.hpp"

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
  EXPECT_EQ(read.delivered()[0].answer.payload, "\"" + std::to_string(kWrites) + "\"");
  auto text = store_read(dir_, "workspace");
  ASSERT_TRUE(text && *text);
  EXPECT_EQ(**text, std::to_string(kWrites));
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
  }
  EXPECT_TRUE(shell_.drain());
  EXPECT_TRUE(shell_.escaped().empty());
}

// A send is registered before it waits for a worker: cancelling it while every worker is busy
// ends it, and it never reaches the server afterwards.
TEST_F(DispatchTest, ASendCancelledWhileItWaitsForAWorkerSendsNothing) {
  testing::ScriptedServer server({{200, "late"}});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  for (int i = 0; i < 4; ++i)
    runtime_.spawn([released] { released.wait_for(std::chrono::seconds(10)); });

  AnswerLog sent;
  send(sent, "send_request",
       {{"req",
         {{"id", "queued"},
          {"method", "GET"},
          {"url", server.base() + "/x"},
          {"headers", Json::array()},
          {"body", {{"type", "none"}}},
          {"options",
           {{"timeoutMs", 10000},
            {"followRedirects", true},
            {"maxRedirects", 5},
            {"verifyTls", true},
            {"useCookies", false},
            {"maxBodyBytes", 0},
            {"httpVersion", "auto"}}}}}});
  AnswerLog cancelled;
  send(cancelled, "cancel_request", {{"id", "queued"}});
  ASSERT_TRUE(cancelled.wait_for(1));
  EXPECT_EQ(cancelled.delivered()[0].answer.payload, "true");
  release.set_value();

  ASSERT_TRUE(sent.wait_for(1));
  EXPECT_FALSE(sent.delivered()[0].answer.ok);
  EXPECT_EQ(sent.delivered()[0].answer.payload, "Request cancelled");
  EXPECT_TRUE(server.seen().empty());
}

}  // namespace
}  // namespace zembra
