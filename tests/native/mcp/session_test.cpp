// MCP sessions against real servers on loopback and over standard streams: the reference
// server (@modelcontextprotocol/server-everything) in its three modes, and small Node servers
// (servers/) for what it does not do.
#include "mcp/session.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "lib/json_parse.hpp"
#include "support/servers.hpp"

namespace zembra::mcp {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kServers = std::string(ZEMBRA_SOURCE_DIR) + "/tests/native/mcp/servers";
const std::string kEverything =
    std::string(ZEMBRA_SOURCE_DIR) + "/node_modules/@modelcontextprotocol/server-everything/dist/index.js";

// The pids whose process group is `pgid`, read from /proc.
std::vector<pid_t> group_members(pid_t pgid) {
  std::vector<pid_t> out;
  DIR* proc = ::opendir("/proc");
  if (!proc) return out;
  while (dirent* e = ::readdir(proc)) {
    pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::size_t paren = text.rfind(')');
    if (paren == std::string::npos) continue;
    char state = 0;
    int ppid = 0, pgrp = 0;
    if (std::sscanf(text.c_str() + paren + 1, " %c %d %d", &state, &ppid, &pgrp) == 3 && pgrp == pgid &&
        state != 'Z')
      out.push_back(pid);
  }
  ::closedir(proc);
  return out;
}

// Waits (5 s at most) until no process of the group is left.
bool group_ends(pid_t pgid) {
  for (int i = 0; i < 250; ++i) {
    if (group_members(pgid).empty()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// The traffic of the sessions of one test, as the sink received it.
class Traffic {
 public:
  TrafficSink sink() {
    return [this](const OrderedJson& record) {
      std::scoped_lock l(mutex_);
      records_.push_back(Json::parse(record.dump()));
      changed_.notify_all();
    };
  }
  std::vector<Json> records() {
    std::scoped_lock l(mutex_);
    return records_;
  }
  // The messages of the records of one direction.
  std::vector<Json> of(std::string_view dir) {
    std::vector<Json> out;
    for (const Json& r : records())
      if (r["dir"] == dir) out.push_back(r["message"]);
    return out;
  }
  // Waits (10 s at most) for a record of `dir` whose message satisfies `match`.
  bool wait_for(std::string_view dir, const std::function<bool(const Json&)>& match) {
    std::unique_lock l(mutex_);
    return changed_.wait_for(l, 10s, [&] {
      for (const Json& r : records_)
        if (r["dir"] == dir && match(r["message"])) return true;
      return false;
    });
  }
  bool wait_for_note(std::string_view dir, std::string_view prefix) {
    return wait_for(dir, [&](const Json& m) { return m.is_string() && m.get<std::string>().starts_with(prefix); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Json> records_;
};

// A Node script run as a test server: prints "LISTENING <port>" when ready; its other
// output lines are kept. It ends when its standard input closes (the scripts also end on
// their own after two minutes).
class NodeServer {
 public:
  explicit NodeServer(std::vector<std::string> args) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::chdir(ZEMBRA_SOURCE_DIR);
      std::vector<char*> argv{const_cast<char*>("node")};
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execvp("node", argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    reader_ = std::thread([this, fd = out[0]] {
      std::string buffer;
      char chunk[4096];
      while (true) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        buffer.append(chunk, n);
        std::size_t lf;
        while ((lf = buffer.find('\n')) != std::string::npos) {
          std::string line = buffer.substr(0, lf);
          buffer.erase(0, lf + 1);
          std::scoped_lock l(mutex_);
          if (line.starts_with("LISTENING ")) port_ = std::stoi(line.substr(10));
          lines_.push_back(line);
          changed_.notify_all();
        }
      }
      ::close(fd);
      std::scoped_lock l(mutex_);
      ended_ = true;
      changed_.notify_all();
    });
  }
  ~NodeServer() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) {
      int status;
      for (int i = 0; i < 250 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(20ms);
      if (::waitpid(pid_, &status, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
    }
    if (reader_.joinable()) reader_.join();
  }
  // The port it listens on, 0 when it did not start within 20 s.
  int port() {
    std::unique_lock l(mutex_);
    changed_.wait_for(l, 20s, [&] { return port_ != 0 || ended_; });
    return port_;
  }
  std::vector<std::string> lines() {
    std::scoped_lock l(mutex_);
    return lines_;
  }
  // The requests the fake HTTP server logged.
  std::vector<Json> requests() {
    std::vector<Json> out;
    for (const std::string& line : lines()) {
      Json v = parse_json_or_discarded(line);
      if (v.is_object() && v.contains("method")) out.push_back(v);
    }
    return out;
  }
  bool saw_line(std::string_view part, std::size_t times = 1) {
    std::unique_lock l(mutex_);
    return changed_.wait_for(l, 5s, [&] {
      std::size_t seen = 0;
      for (const std::string& line : lines_)
        if (line.find(part) != std::string::npos) ++seen;
      return seen >= times;
    });
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  int port_ = 0;
  bool ended_ = false;
};

ConnectConfig stdio_config(std::string id, std::vector<std::string> args, std::uint64_t timeout_ms = 0) {
  ConnectConfig c;
  c.sessionId = std::move(id);
  c.transport = "stdio";
  c.command = "node";
  c.args = std::move(args);
  c.timeoutMs = timeout_ms;
  c.clientVersion = "9.9.9";
  return c;
}

ConnectConfig http_config(std::string id, std::string transport, std::string url, std::uint64_t timeout_ms = 0) {
  ConnectConfig c;
  c.sessionId = std::move(id);
  c.transport = std::move(transport);
  c.url = std::move(url);
  c.timeoutMs = timeout_ms;
  c.clientVersion = "9.9.9";
  return c;
}

// A request's outcome, waited for on the test's thread (20 s at most).
Result<Json> call(SessionTable& table, const std::string& id, const std::string& method, Json params = Json::object()) {
  auto promise = std::make_shared<std::promise<Result<Json>>>();
  auto future = promise->get_future();
  request(table, id, method, std::move(params), [promise](Result<Json> r) { promise->set_value(std::move(r)); });
  if (future.wait_for(20s) != std::future_status::ready) return std::unexpected(std::string("(test: no outcome)"));
  return future.get();
}

// The pid in a "Started … (pid N)" note.
pid_t started_pid(Traffic& traffic) {
  for (const Json& m : traffic.of("info")) {
    std::string note = m.get<std::string>();
    if (std::size_t at = note.rfind("(pid "); note.starts_with("Started ") && at != std::string::npos)
      return std::atoi(note.c_str() + at + 5);
  }
  return -1;
}

TEST(McpStdio, HandshakeRepliesAndTheServersOwnRequests) {
  // The sink outlives the loops whose threads call it.
  Traffic traffic;
  http::SendLoop sends;
  McpLoop loop(sends);
  SessionTable table;
  auto config = stdio_config("s1", {kServers + "/fake-stdio.mjs", "--api-key", "sk-live-1", "--token=abc"});
  config.env = {{"  ZEMBRA_TEST_ENV ", "x"}};
  auto result = connect_session(loop, config, table, traffic.sink());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["serverInfo"]["name"], "fake-stdio");
  pid_t pid = started_pid(traffic);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(traffic.of("info").front(),
            "Started node " + kServers + "/fake-stdio.mjs --api-key •••••••• --token=•••••••• (pid " +
                std::to_string(pid) + ")");
  // The handshake, in order, with sorted keys and the client's version.
  std::vector<Json> out = traffic.of("out");
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out[0]["method"], "initialize");
  EXPECT_EQ(out[0]["id"], 1);
  EXPECT_EQ(out[0]["params"]["clientInfo"], (Json{{"name", "Zembra"}, {"title", "Zembra"}, {"version", "9.9.9"}}));
  EXPECT_EQ(out[0]["params"]["protocolVersion"], "2025-06-18");
  EXPECT_EQ(out[1], (Json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}));

  // Invalid UTF-8 on both pipes is reported with replacement characters; the session goes on.
  EXPECT_TRUE(traffic.wait_for("stderr", [](const Json& m) { return m == "bad \xEF\xBF\xBD\xEF\xBF\xBD"; }));
  EXPECT_TRUE(traffic.wait_for("stderr", [](const Json& m) { return m == "(stdout) log \xEF\xBF\xBD"; }));

  struct Case {
    std::string method;
    Json want;
  };
  const Case server_requests[] = {
      {"ask/roots", Json::parse(R"({"id":1000,"jsonrpc":"2.0","result":{"roots":[]}})")},
      {"ask/ping", Json::parse(R"({"id":null,"jsonrpc":"2.0","result":{}})")},
      {"ask/sampling",
       Json::parse(R"({"id":1001,"jsonrpc":"2.0","error":{"code":-32601,"message":"Zembra does not support sampling/createMessage"}})")},
  };
  for (const Case& c : server_requests) {
    auto answer = call(table, "s1", c.method);
    ASSERT_TRUE(answer) << c.method << ": " << answer.error();
    EXPECT_EQ((*answer)["answer"], c.want) << c.method;
  }

  auto failed = call(table, "s1", "fail");
  EXPECT_EQ(failed.error(), R"(It broke (-32000): {"why":"asked"})");

  // What the server read: keys sorted at every depth, parameters included.
  auto line = call(table, "s1", "echo/params", Json::parse(R"({"b":{"d":1,"c":2},"a":0})"));
  ASSERT_TRUE(line) << line.error();
  std::string sent = (*line)["line"];
  EXPECT_TRUE(sent.starts_with(R"({"id":)")) << sent;
  EXPECT_NE(sent.find(R"("params":{"a":0,"b":{"c":2,"d":1}})"), std::string::npos) << sent;

  // Two replies in one array complete two waiting requests: the first waits for the second.
  auto pending = std::async(std::launch::async, [&] { return call(table, "s1", "never"); });
  ASSERT_TRUE(traffic.wait_for("out", [](const Json& m) { return m.value("method", "") == "never"; }));
  std::int64_t never_id = 0;
  for (const Json& m : traffic.of("out"))
    if (m.value("method", "") == "never") never_id = m["id"];
  auto batched = call(table, "s1", "echo/batch", {{"other", never_id}});
  EXPECT_EQ(batched.value(), "batched");
  EXPECT_EQ(pending.get().value(), "other");

  disconnect(table, "s1");
  EXPECT_EQ(traffic.records().back()["dir"], "closed");
  EXPECT_EQ(traffic.records().back()["message"], "Disconnected");
  // The whole group ends, the helper the server started included.
  EXPECT_TRUE(group_ends(pid)) << group_members(pid).size() << " left";
  EXPECT_EQ(call(table, "s1", "tools/list").error(), "Not connected");
}

TEST(McpStdio, TheServerExitingEndsTheSessionAndItsWaitingRequests) {
  // The sink outlives the loops whose threads call it.
  Traffic traffic;
  http::SendLoop sends;
  McpLoop loop(sends);
  SessionTable table;
  ASSERT_TRUE(connect_session(loop, stdio_config("s2", {kServers + "/fake-stdio.mjs"}), table, traffic.sink()));
  pid_t pid = started_pid(traffic);
  auto waiting = std::async(std::launch::async, [&] { return call(table, "s2", "never"); });
  ASSERT_TRUE(traffic.wait_for("out", [](const Json& m) { return m.value("method", "") == "never"; }));
  ASSERT_TRUE(notify(table, "s2", "exit", std::nullopt));
  EXPECT_EQ(waiting.get().error(), "Connection closed before the server replied");
  EXPECT_TRUE(traffic.wait_for("closed", [](const Json& m) { return m == "The server process exited"; }));
  EXPECT_TRUE(group_ends(pid));
  // Still in the table, closed: requests are refused, a notification still tries to write.
  EXPECT_EQ(call(table, "s2", "tools/list").error(), "Not connected");
  auto written = notify(table, "s2", "notifications/x", Json::object());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Could not write to the server process: Broken pipe (32)");
  std::size_t before = traffic.records().size();
  disconnect(table, "s2");
  EXPECT_EQ(traffic.records().size(), before);
  EXPECT_EQ(table.size(), 0u);
}

TEST(McpStdio, AnUnansweredRequestTimesOutAndIsCancelled) {
  // The sink outlives the loops whose threads call it.
  Traffic traffic;
  http::SendLoop sends;
  McpLoop loop(sends);
  SessionTable table;
  // Long enough for Node to start on a busy machine: the handshake has the same time-out.
  ASSERT_TRUE(connect_session(loop, stdio_config("s3", {kServers + "/fake-stdio.mjs"}, 8000), table, traffic.sink()));
  pid_t pid = started_pid(traffic);
  EXPECT_EQ(call(table, "s3", "never").error(), "No reply to never within 8000 ms");
  Json cancel;
  for (const Json& m : traffic.of("out"))
    if (m.value("method", "") == "notifications/cancelled") cancel = m;
  EXPECT_EQ(cancel["params"], (Json{{"requestId", 2}, {"reason", "Timed out in Zembra"}}));
  // Closing every session (the program's exit) ends the server's group.
  table.close_all();
  loop.kill_server_processes();
  EXPECT_TRUE(group_ends(pid));
}

TEST(McpStdio, ClosingEverySessionAtExitWaitsForNoServerAndLeavesNoneBehind) {
  ZEMBRA_REQUIRE_PROGRAM(zembra::testing::kPython);
  zembra::testing::TempDir dir;
  fs::path report = dir.path() / "server.jsonl";
  // The sink outlives the loops whose threads call it.
  Traffic traffic;
  http::SendLoop sends;
  McpLoop loop(sends);
  SessionTable table;
  // A server that ignores SIGTERM, with a helper in its group that ignores it too.
  ConnectConfig config = stdio_config("exit", {kServers + "/descriptors.py", report.string(), "--ignore-term"});
  config.command = zembra::testing::kPython;
  ASSERT_TRUE(connect_session(loop, config, table, traffic.sink()));
  pid_t pid = started_pid(traffic);
  bool helper_started = false;
  for (int i = 0; i < 500 && !helper_started; ++i) {
    helper_started = zembra::testing::read_file(report).find("\"helper\"") != std::string::npos;
    if (!helper_started) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(helper_started);
  ASSERT_EQ(group_members(pid).size(), 2u);

  auto start = std::chrono::steady_clock::now();
  table.close_all();
  loop.kill_server_processes();
  // It only signals: far below the grace period a disconnect gives a server.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_TRUE(group_ends(pid)) << group_members(pid).size() << " left";
  for (int i = 0; i < 500 && loop.live_server_processes() > 0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(loop.live_server_processes(), 0u);
}

TEST(McpStdio, StartFailuresAndProgramsRunWithoutAShell) {
  // The sink outlives the loops whose threads call it.
  Traffic traffic;
  http::SendLoop sends;
  McpLoop loop(sends);
  SessionTable table;
  struct Case {
    std::string transport;
    std::optional<std::string> command;
    std::string want;
  };
  const Case cases[] = {
      {"ws", "node", "Unknown transport: ws"},
      {"stdio", "   ", "Enter the command that starts the server"},
      {"stdio", std::nullopt, "Enter the command that starts the server"},
      {"stdio", " no-such-program-zembra ",
       "Could not start \"no-such-program-zembra\": No such file or directory (2)"},
  };
  for (const Case& c : cases) {
    ConnectConfig config = stdio_config("bad", {});
    config.transport = c.transport;
    config.command = c.command;
    auto got = connect_session(loop, config, table, traffic.sink());
    EXPECT_EQ(got ? "(connected)" : got.error(), c.want) << c.command.value_or("(none)");
  }
  EXPECT_EQ(table.size(), 0u);

  // An argument that a shell would read as a second command is one argument to the program.
  fs::path dir = fs::temp_directory_path() / ("zembra-mcp-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  ConnectConfig touch = stdio_config("touch", {"made; touch injected"}, 2000);
  touch.command = "touch";
  touch.cwd = " " + dir.string() + " ";
  EXPECT_FALSE(connect_session(loop, touch, table, traffic.sink()));
  EXPECT_TRUE(fs::exists(dir / "made; touch injected"));
  EXPECT_FALSE(fs::exists(dir / "injected"));
  fs::remove_all(dir);
}

TEST(McpReference, StandardStreams) {
  // The sink outlives the loops whose threads call it.
  Traffic traffic;
  http::SendLoop sends;
  McpLoop loop(sends);
  SessionTable table;
  auto result = connect_session(loop, stdio_config("e1", {kEverything, "stdio"}), table, traffic.sink());
  ASSERT_TRUE(result) << result.error();
  pid_t pid = started_pid(traffic);
  auto tools = call(table, "e1", "tools/list");
  ASSERT_TRUE(tools) << tools.error();
  bool has_echo = false;
  for (const Json& t : (*tools)["tools"]) has_echo |= t["name"] == "echo";
  EXPECT_TRUE(has_echo);
  auto echo = call(table, "e1", "tools/call", {{"name", "echo"}, {"arguments", {{"message", "grüße 😀"}}}});
  ASSERT_TRUE(echo) << echo.error();
  EXPECT_EQ((*echo)["content"][0]["text"], "Echo: grüße 😀");
  disconnect(table, "e1");
  EXPECT_TRUE(group_ends(pid));
}

TEST(McpReference, StreamableHttp) {
  NodeServer server({kServers + "/loopback-everything.mjs", "streamableHttp"});
  ASSERT_NE(server.port(), 0);
  // The sink outlives the loops whose threads call it.
  Traffic traffic;
  http::SendLoop sends;
  McpLoop loop(sends);
  SessionTable table;
  std::string url = "127.0.0.1:" + std::to_string(server.port()) + "/mcp";
  auto result = connect_session(loop, http_config("h1", "http", url), table, traffic.sink());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(traffic.of("info").front(), "Connecting to http://" + url + " (Streamable HTTP)");
  EXPECT_TRUE(traffic.wait_for_note("info", "Server assigned session id "));
  EXPECT_TRUE(traffic.wait_for_note("info", "Listening for server-initiated messages"));
  auto echo = call(table, "h1", "tools/call", {{"name", "echo"}, {"arguments", {{"message", "hi"}}}});
  ASSERT_TRUE(echo) << echo.error();
  EXPECT_EQ((*echo)["content"][0]["text"], "Echo: hi");
  // The server asks for the roots while the call waits; the call ends once it has the answer.
  auto roots = call(table, "h1", "tools/call", {{"name", "get-roots-list"}, {"arguments", Json::object()}});
  ASSERT_TRUE(roots) << roots.error();
  EXPECT_TRUE(traffic.wait_for("in", [](const Json& m) { return m.value("method", "") == "roots/list"; }));
  EXPECT_TRUE(traffic.wait_for("out", [](const Json& m) {
    return m.contains("result") && m["result"] == Json{{"roots", Json::array()}};
  }));
  disconnect(table, "h1");
  EXPECT_TRUE(server.saw_line("Received session termination request"));
  EXPECT_EQ(traffic.records().back()["message"], "Disconnected");
}

TEST(McpReference, HttpWithServerSentEvents) {
  NodeServer server({kServers + "/loopback-everything.mjs", "sse"});
  ASSERT_NE(server.port(), 0);
  // The sink outlives the loops whose threads call it.
  Traffic traffic;
  http::SendLoop sends;
  McpLoop loop(sends);
  SessionTable table;
  std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  auto result = connect_session(loop, http_config("h2", "sse", base + "/sse"), table, traffic.sink());
  ASSERT_TRUE(result) << result.error();
  std::vector<Json> info = traffic.of("info");
  ASSERT_GE(info.size(), 2u);
  EXPECT_EQ(info[0], "Connecting to " + base + "/sse (HTTP+SSE)");
  // The session id in the endpoint's query is a credential of the session: masked in the note.
  EXPECT_EQ(info[1], "Server message endpoint: " + base + "/message?sessionId=••••••••");
  auto echo = call(table, "h2", "tools/call", {{"name", "echo"}, {"arguments", {{"message", "hi"}}}});
  ASSERT_TRUE(echo) << echo.error();
  EXPECT_EQ((*echo)["content"][0]["text"], "Echo: hi");
  disconnect(table, "h2");
}

class McpFakeHttp : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(server_.port(), 0); }
  std::string base() { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  NodeServer server_{{kServers + "/fake-http.mjs"}};
  // The sink outlives the loops whose threads call it.
  Traffic traffic_;
  http::SendLoop sends_;
  McpLoop loop_{sends_};
  SessionTable table_;
};

TEST_F(McpFakeHttp, EventStreamsCutInsideCharactersAndLineEndsReadWhole) {
  auto result = connect_session(loop_, http_config("f1", "http", base() + "/split/mcp"), table_, traffic_.sink());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["serverInfo"]["name"], "split 😀 fäke ✓");
  auto reply = call(table_, "f1", "tools/list");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["text"], "ünïcödé 😀 ✓");
  std::vector<Json> notes;
  for (const Json& m : traffic_.of("in"))
    if (m.value("method", "") == "notifications/message") notes.push_back(m["params"]["data"]);
  EXPECT_EQ(notes, (std::vector<Json>{"grüße 😀", "grüße 😀"}));
  EXPECT_TRUE(traffic_.of("error").empty());
  // No session id was assigned: nothing to delete.
  disconnect(table_, "f1");
  for (const Json& r : server_.requests()) EXPECT_NE(r["method"], "DELETE");
}

TEST_F(McpFakeHttp, ASessionTheServerForgotIsReportedAndDeletedOnDisconnect) {
  auto result = connect_session(loop_, http_config("f2", "http", base() + "/expire/mcp"), table_, traffic_.sink());
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(traffic_.wait_for_note("info", "Server has no standalone event stream (HTTP 405)"));
  std::vector<Json> info = traffic_.of("info");
  EXPECT_EQ(std::count(info.begin(), info.end(), Json("Server assigned session id expiring-1")), 1);
  EXPECT_EQ(call(table_, "f2", "tools/list").error(),
            "The server ended this session (HTTP 404). Reconnect to start a new one.");
  disconnect(table_, "f2");
  // The server logs each request as it arrives; its line may reach us after the answer did.
  EXPECT_TRUE(server_.saw_line(R"("method":"DELETE")"));
  bool deleted = false;
  for (const Json& r : server_.requests())
    if (r["method"] == "DELETE") {
      deleted = true;
      EXPECT_EQ(r["headers"]["mcp-session-id"], "expiring-1");
      EXPECT_FALSE(r["headers"].contains("mcp-protocol-version"));
    }
  EXPECT_TRUE(deleted);
}

TEST_F(McpFakeHttp, APostThatIsNeverAnsweredEndsWithTheReplyTimeOut) {
  // The handshake has the same time-out: long enough for a busy machine.
  auto result = connect_session(loop_, http_config("f3", "http", base() + "/silent/mcp", 2500), table_, traffic_.sink());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(call(table_, "f3", "tools/list").error(), "No reply to tools/list within 2500 ms");
  // A notification waits for its POST; the POST is bounded by the same time-out.
  auto sent = std::async(std::launch::async, [&] { return notify(table_, "f3", "custom/never", std::nullopt); });
  ASSERT_EQ(sent.wait_for(20s), std::future_status::ready);
  Status st = sent.get();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().starts_with("HTTP request failed: ")) << st.error();
  disconnect(table_, "f3");
}

TEST_F(McpFakeHttp, AnEndpointAnnouncedLateIsWaitedFor) {
  auto result = connect_session(loop_, http_config("f4", "sse", base() + "/late/sse"), table_, traffic_.sink());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["serverInfo"]["name"], "late fäke");
  EXPECT_EQ(call(table_, "f4", "tools/list").value(), (Json{{"echoed", "tools/list"}}));
  disconnect(table_, "f4");
}

TEST_F(McpFakeHttp, AnEndpointOnAnotherOriginIsRefused) {
  ConnectConfig config = http_config("f5", "sse", base() + "/cross/sse");
  config.headers = {{"Authorization", "Bearer secret-xyz"}};
  auto result = connect_session(loop_, config, table_, traffic_.sink());
  ASSERT_TRUE(result) << result.error();
  std::vector<Json> errors = traffic_.of("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].get<std::string>().starts_with("Bad endpoint from server: http://localhost:"))
      << errors[0];
  EXPECT_TRUE(call(table_, "f5", "ping"));
  disconnect(table_, "f5");
  EXPECT_TRUE(server_.saw_line(R"("method":"POST")", 3));
  int posts = 0;
  for (const Json& r : server_.requests()) {
    EXPECT_NE(r["path"], "/cross/stolen");
    if (r["method"] == "POST") {
      ++posts;
      EXPECT_EQ(r["path"], "/cross/messages");
      EXPECT_EQ(r["headers"]["authorization"], "Bearer secret-xyz");
    }
  }
  EXPECT_GE(posts, 3);
}

TEST_F(McpFakeHttp, ARedirectIsNotFollowedSoTheHeadersStayWithTheServer) {
  ConnectConfig config = http_config("f7", "http", base() + "/redirect/mcp", 3000);
  config.headers = {{"Authorization", "Bearer secret-xyz"}};
  auto result = connect_session(loop_, config, table_, traffic_.sink());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "HTTP 307 Temporary Redirect");
  for (const Json& r : server_.requests()) EXPECT_EQ(r["path"], "/redirect/mcp");
}

TEST_F(McpFakeHttp, StreamFailuresAreConnectErrors) {
  struct Case {
    std::string transport, url, want;
  };
  const Case cases[] = {
      {"sse", base() + "/nothing/mcp", "Event stream answered HTTP 405 Method Not Allowed"},
      {"sse", "http://127.0.0.1:1/sse", "Could not open the event stream: "},
      {"http", "http://127.0.0.1:1/mcp", "HTTP request failed: "},
      {"http", base() + "/unknown", "HTTP 404 Not Found: unknown path"},
      {"http", "  ", "Enter the server URL"},
  };
  for (const Case& c : cases) {
    auto got = connect_session(loop_, http_config("f6", c.transport, c.url, 3000), table_, traffic_.sink());
    ASSERT_FALSE(got) << c.url;
    EXPECT_TRUE(got.error().starts_with(c.want)) << got.error();
  }
  EXPECT_EQ(table_.size(), 0u);
}

}  // namespace
}  // namespace zembra::mcp
