#include "app/commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "app/app_state.hpp"
#include "app/dispatch.hpp"
#include "support/app_context.hpp"
#include "support/fake_shell.hpp"

namespace zembra {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

constexpr auto kWait = 10s;

// A door jobs wait behind until the test opens it; a job gives up after kWait.
class Gate {
 public:
  void open() {
    {
      std::scoped_lock l(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  bool wait() {
    std::unique_lock l(mutex_);
    return opened_.wait_for(l, kWait, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;  // guarded by mutex_
};

// Jobs that each wait until `parties` of them have arrived; a job gives up after kWait.
class Rendezvous {
 public:
  explicit Rendezvous(int parties) : parties_(parties) {}
  bool arrive_and_wait() {
    std::unique_lock l(mutex_);
    if (++arrived_ == parties_) all_here_.notify_all();
    return all_here_.wait_for(l, kWait, [&] { return arrived_ >= parties_; });
  }

 private:
  const int parties_;
  std::mutex mutex_;
  std::condition_variable all_here_;
  int arrived_ = 0;  // guarded by mutex_
};

// Commands without keys: nothing in their arguments can stop them, so calling one does its real
// work on the user's files or credential store. The tests below leave them out.
const std::set<std::string_view> kKeylessWork = {
    "vscode_themes_installed", "mcp_find_local",      "postman_key_status", "postman_key_delete",
    "github_token_status",     "github_token_delete", "insomnia_local",
    "proxy_password_status",   "proxy_password_delete"};

// No AppState is registered, so every call below ends before its work: at a bad key, or at the
// state once its keys have decoded.
class CommandsTest : public ::testing::Test {
 protected:
  // Calls `name` the way the shell does, from window "main", and waits for its answer.
  AnswerLog::Delivered call(std::string_view name, Json args) {
    AnswerLog log;
    dispatch(app_, Invocation{std::string(name), std::move(args), "main",
                              Responder(std::string(name), log.sink())},
             /*local_page=*/true);
    if (!log.wait_for(1)) {
      ADD_FAILURE() << name << " did not answer within " << kWait.count() << " s";
      return {{false, "(no answer)"}, {}};
    }
    return log.delivered().front();
  }

  FakeShell shell_{FakeShell::PostMode::Inline};
  // One thread per pool, so a test can tell which pool answered, and hold it.
  Runtime runtime_{1, 1};
  AppHandle app_{built_in_context(), shell_, runtime_};
};

TEST_F(CommandsTest, NamesThatAreNotExactlyACommandAreRefused) {
  for (const std::string& name :
       {"App_info"s, "app_info "s, " app_info"s, "appinfo"s, "store"s, "store_read\0"s,
        "store_read_x"s, "plugin:app"s}) {
    AnswerLog::Delivered d = call(name, {{"name", "workspace"}});
    EXPECT_FALSE(d.answer.ok) << '"' << name << '"';
    EXPECT_EQ(d.answer.payload, "Command " + name + " not found");
  }
  AnswerLog::Delivered d = call("", {{"name", "workspace"}});
  EXPECT_EQ(d.answer.payload, "Malformed command call");
}

TEST_F(CommandsTest, TheTableHoldsTheCommandsEachWhereItRuns) {
  // Credential-store calls and file scans go to the blocking pool, the program's files to its
  // strand there, network work to the task workers, the sign-in window to the UI loop; the
  // rest is quick enough for the UI loop.
  const std::map<std::string_view, Runs> want = {
      {"app_info", Runs::Inline},
      {"updates_enabled", Runs::Inline},
      {"store_read", Runs::Files},
      {"store_write", Runs::Files},
      {"store_write_packed", Runs::Files},
      {"read_text_file", Runs::Files},
      {"read_file_base64", Runs::Files},
      {"write_file", Runs::Files},
      {"cookies_list", Runs::Inline},
      {"cookies_remove", Runs::Files},
      {"cookies_clear", Runs::Files},
      {"cancel_request", Runs::Inline},
      {"send_request", Runs::Inline},
      {"oauth_authorize", Runs::Ui},
      {"release_free_memory", Runs::Ui},
      {"mcp_connect", Runs::Task},
      {"mcp_request", Runs::Task},
      {"mcp_notify", Runs::Task},
      {"mcp_disconnect", Runs::Task},
      {"mcp_probe_localhost", Runs::Task},
      {"mcp_registry_search", Runs::Task},
      {"postman_get", Runs::Task},
      {"github_request", Runs::Task},
      {"vscode_themes_installed", Runs::Blocking},
      {"vscode_theme_file", Runs::Blocking},
      {"mcp_find_local", Runs::Blocking},
      {"postman_key_status", Runs::Blocking},
      {"postman_key_save", Runs::Blocking},
      {"postman_key_delete", Runs::Blocking},
      {"github_token_status", Runs::Blocking},
      {"github_token_save", Runs::Blocking},
      {"github_token_delete", Runs::Blocking},
      {"insomnia_local", Runs::Blocking},
      {"proxy_password_status", Runs::Blocking},
      {"proxy_password_save", Runs::Blocking},
      {"proxy_password_delete", Runs::Blocking},
  };
  std::map<std::string_view, Runs> got;
  for (const CommandRow& row : command_table())
    EXPECT_TRUE(got.emplace(row.name, row.runs).second) << "listed twice: " << row.name;
  EXPECT_EQ(command_table().size(), 36u);
  EXPECT_EQ(got, want);
}

// What a decoder gives, as JSON: an optional is [] when it gives nothing, else [value].
enum class Kind { Text, Path, OptionalText, Boolean, Value, OptionalValue, PortList, Record };

Result<Json> decode(const Call& call, Kind kind) {
  constexpr std::string_view k = "k";
  auto as_json = [](auto r) -> Result<Json> {
    if (!r) return std::unexpected(r.error());
    return Json(*r);
  };
  auto as_optional = [](auto r) -> Result<Json> {
    if (!r) return std::unexpected(r.error());
    return *r ? Json::array({**r}) : Json::array();
  };
  switch (kind) {
    case Kind::Text:
      return as_json(call.text(k));
    case Kind::Path:
      return as_json(call.path(k));
    case Kind::OptionalText:
      return as_optional(call.optional_text(k));
    case Kind::Boolean:
      return as_json(call.boolean(k));
    case Kind::Value:
      return as_json(call.json_value(k));
    case Kind::OptionalValue:
      return as_optional(call.optional_json(k));
    case Kind::PortList:
      return as_json(call.port_list(k));
    case Kind::Record:
      return as_json(call.record(k));
  }
  return std::unexpected("unknown kind");
}

struct KindCase {
  Kind kind;
  std::string_view args;  // JSON text
  // The decoded value as JSON text; empty when refused.
  std::string_view value;
  // Part of the refusal.
  std::string_view reason = "";
};

std::ostream& operator<<(std::ostream& os, const KindCase& c) {
  return os << "kind " << static_cast<int>(c.kind) << ' ' << c.args;
}

constexpr KindCase kKindCases[] = {
    {Kind::Text, R"({"k": "workspace"})", R"("workspace")"},
    {Kind::Text, R"({"k": ""})", R"("")"},
    {Kind::Text, R"({})", "", "the key is missing"},
    {Kind::Text, R"({"K": "workspace"})", "", "the key is missing"},
    {Kind::Text, R"({"k": null})", "", "expected a string, found null"},
    {Kind::Text, R"({"k": 5})", "", "expected a string, found number"},
    {Kind::Text, R"({"k": ["a"]})", "", "expected a string, found array"},
    {Kind::Path, R"({"k": "/home/u/export.csv"})", R"("/home/u/export.csv")"},
    {Kind::Path, R"({"k": "/etc/hostname\u0000.json"})", "", "the path contains a NUL character"},
    {Kind::Path, R"({"k": "\u0000"})", "", "the path contains a NUL character"},
    {Kind::Path, R"({"k": 5})", "", "expected a string, found number"},
    {Kind::OptionalText, R"({})", "[]"},
    {Kind::OptionalText, R"({"k": null})", "[]"},
    {Kind::OptionalText, R"({"k": "token"})", R"(["token"])"},
    {Kind::OptionalText, R"({"k": 7})", "", "expected a string, found number"},
    {Kind::Boolean, R"({"k": true})", "true"},
    {Kind::Boolean, R"({"k": false})", "false"},
    {Kind::Boolean, R"({})", "", "the key is missing"},
    {Kind::Boolean, R"({"k": null})", "", "expected a boolean, found null"},
    {Kind::Boolean, R"({"k": "true"})", "", "expected a boolean, found string"},
    {Kind::Boolean, R"({"k": 1})", "", "expected a boolean, found number"},
    {Kind::Value, R"({"k": null})", "null"},
    {Kind::Value, R"({"k": {"cursor": [1, "a"]}})", R"({"cursor": [1, "a"]})"},
    {Kind::Value, R"({})", "", "the key is missing"},
    {Kind::OptionalValue, R"({})", "[]"},
    {Kind::OptionalValue, R"({"k": null})", "[]"},
    {Kind::OptionalValue, R"({"k": false})", "[false]"},
    {Kind::OptionalValue, R"({"k": []})", "[[]]"},
    {Kind::PortList, R"({"k": []})", "[]"},
    {Kind::PortList, R"({"k": [0, 80, 65535]})", "[0, 80, 65535]"},
    {Kind::PortList, R"({"k": [70000]})", "",
     "expected a port number from 0 to 65535, found 70000"},
    {Kind::PortList, R"({"k": [65536]})", "",
     "expected a port number from 0 to 65535, found 65536"},
    {Kind::PortList, R"({"k": [80, -1]})", "", "expected a port number from 0 to 65535, found -1"},
    {Kind::PortList, R"({"k": [1.5]})", "", "expected a port number from 0 to 65535, found 1.5"},
    {Kind::PortList, R"({"k": [80.0]})", "", "expected a port number from 0 to 65535, found 80.0"},
    {Kind::PortList, R"({"k": ["80"]})", "",
     R"(expected a port number from 0 to 65535, found "80")"},
    {Kind::PortList, R"({"k": [null]})", "", "expected a port number from 0 to 65535, found null"},
    {Kind::PortList, R"({"k": [18446744073709551615]})", "",
     "expected a port number from 0 to 65535, found 18446744073709551615"},
    {Kind::PortList, R"({"k": [-9223372036854775808]})", "",
     "expected a port number from 0 to 65535, found -9223372036854775808"},
    {Kind::PortList, R"({"k": 80})", "", "expected an array, found number"},
    {Kind::PortList, R"({})", "", "the key is missing"},
    {Kind::Record, R"({"k": {}})", "{}"},
    {Kind::Record, R"({"k": {"url": "http://127.0.0.1/"}})", R"({"url": "http://127.0.0.1/"})"},
    {Kind::Record, R"({"k": "GET /"})", "", "expected an object, found string"},
    {Kind::Record, R"({"k": null})", "", "expected an object, found null"},
    {Kind::Record, R"({"k": []})", "", "expected an object, found array"},
    {Kind::Record, R"({})", "", "the key is missing"},
};

// A row that takes the one key "k".
constexpr CommandRow kKeyK{"store_read", Runs::Inline, {"k"}};

TEST_F(CommandsTest, EachKindOfArgumentDecodesOrNamesTheCommandAndKey) {
  for (const KindCase& c : kKindCases) {
    const Json args = Json::parse(c.args);
    Call call(kKeyK, args, "main", app_);
    Result<Json> got = decode(call, c.kind);
    if (!c.value.empty()) {
      ASSERT_TRUE(got) << c << ": " << got.error();
      EXPECT_EQ(*got, Json::parse(c.value)) << c;
    } else {
      ASSERT_FALSE(got) << c << " gave " << *got;
      EXPECT_EQ(got.error(),
                "Invalid argument \"k\" for command store_read: " + std::string(c.reason))
          << c;
    }
  }
}

TEST_F(CommandsTest, ArgumentsThatAreNotAnObjectHaveNoKeys) {
  for (std::string_view args : {R"(null)", R"([])", R"(["k"])", R"("k")", R"(7)", R"(true)"}) {
    const Json json = Json::parse(args);
    Call call(kKeyK, json, "main", app_);
    for (Kind kind : {Kind::Text, Kind::Path, Kind::OptionalText, Kind::Boolean, Kind::Value,
                      Kind::OptionalValue, Kind::PortList, Kind::Record}) {
      Result<Json> got = decode(call, kind);
      ASSERT_FALSE(got) << args << " kind " << static_cast<int>(kind);
      EXPECT_EQ(
          got.error(),
          "Invalid argument \"k\" for command store_read: the arguments are not a JSON object")
          << args;
    }
  }
}

// A decoder that asks for a key its row does not list is refused like a bad key, so a row's
// key list is always what its decoders read.
TEST_F(CommandsTest, AKeyTheRowDoesNotListIsRefused) {
  const Json args = {{"j", "x"}, {"k", "y"}};
  Call call(kKeyK, args, "main", app_);
  for (Kind kind : {Kind::Text, Kind::OptionalText, Kind::Boolean, Kind::Value,
                    Kind::OptionalValue, Kind::PortList, Kind::Record}) {
    Result<Json> got = [&]() -> Result<Json> {
      switch (kind) {
        case Kind::Text: {
          auto v = call.text("j");
          if (!v) return std::unexpected(v.error());
          return Json(*v);
        }
        default: {
          auto v = call.json_value("j");
          if (!v) return std::unexpected(v.error());
          return *v;
        }
      }
    }();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(),
              "Invalid argument \"j\" for command store_read: the command does not take this key");
  }
}

// How a call through a real row ends with no state registered: one key is refused, or all keys
// decode and the missing state stops it.
enum class Want { BadKey, NoState };

struct RowCase {
  std::string_view command;
  std::string_view args;  // JSON text
  Want want;
  std::string_view key = "";     // for BadKey
  std::string_view reason = "";  // for BadKey: part of the error text
};

std::ostream& operator<<(std::ostream& os, const RowCase& c) {
  return os << c.command << ' ' << c.args;
}

constexpr RowCase kRowCases[] = {
    {"store_read", R"({})", Want::BadKey, "name", "the key is missing"},
    {"store_read", R"({"name": 5})", Want::BadKey, "name", "expected a string, found number"},
    {"store_read", R"({"name": "workspace"})", Want::NoState},
    // Keys nobody asked for are ignored.
    {"store_read", R"({"name": "workspace", "id": 1, "__proto__": {}})", Want::NoState},
    {"store_write", R"({"name": "workspace"})", Want::BadKey, "contents", "missing"},
    {"store_write_packed", R"({"name": "workspace"})", Want::BadKey, "packed", "missing"},
    {"cookies_remove", R"({"domain": "a.test", "path": "/", "name": false})", Want::BadKey, "name",
     "found boolean"},
    {"cookies_remove", R"({"domain": "a.test", "path": "/", "name": "sid"})", Want::NoState},
    {"cancel_request", R"({"id": 7})", Want::BadKey, "id", "found number"},
    {"write_file", R"({"path": "/tmp/x", "base64": 7})", Want::BadKey, "base64", "found number"},
    {"write_file", R"({"text": "x"})", Want::BadKey, "path", "missing"},
    // `key` may be absent or null; `verifyTls` may not.
    {"postman_get", R"({"path": "/me"})", Want::BadKey, "verifyTls", "missing"},
    {"postman_get", R"({"path": "/me", "key": null, "verifyTls": "true"})", Want::BadKey,
     "verifyTls", "found string"},
    {"postman_get", R"({"path": "/me", "key": {}, "verifyTls": true})", Want::BadKey, "key",
     "found object"},
    {"github_request", R"({"method": "GET", "path": "/user", "body": null, "verifyTls": 1})",
     Want::BadKey, "verifyTls", "found number"},
    {"mcp_request", R"({"sessionId": "s", "method": "tools/list"})", Want::BadKey, "params",
     "missing"},
    {"mcp_request", R"({"sessionId": "s", "method": "tools/list", "params": null})", Want::NoState},
    {"mcp_notify", R"({"sessionId": "s", "method": "initialized"})", Want::NoState},
    {"mcp_notify", R"({"sessionId": "s", "method": "initialized", "params": null})", Want::NoState},
    {"mcp_probe_localhost", R"({"ports": [70000]})", Want::BadKey, "ports", "70000"},
    {"mcp_probe_localhost", R"({"ports": [-1]})", Want::BadKey, "ports", "-1"},
    {"mcp_probe_localhost", R"({"ports": [1.5]})", Want::BadKey, "ports", "1.5"},
    {"mcp_probe_localhost", R"({"ports": ["80"]})", Want::BadKey, "ports", "\"80\""},
    {"mcp_connect", R"({"config": {}})", Want::BadKey, "config", "missing field `sessionId`"},
    {"mcp_connect", R"({"config": {"sessionId": "t", "transport": "http", "headers": [], "args": [],
       "env": [], "verifyTls": true, "timeoutMs": 0, "clientVersion": "1"}})", Want::NoState},
    {"mcp_connect", R"({"config": ["t", "http"]})", Want::BadKey, "config", "invalid length 2"},
    {"vscode_theme_file", R"({"path": null})", Want::BadKey, "path", "found null"},
    // The system would end these paths at the NUL and use another file.
    {"read_text_file", R"({"path": "/etc/hostname\u0000.json"})", Want::BadKey, "path",
     "the path contains a NUL character"},
    {"write_file", R"({"path": "/nonexistent-zembra/a\u0000b.txt", "text": "x"})", Want::BadKey,
     "path", "the path contains a NUL character"},
    {"vscode_theme_file", R"({"path": "/nonexistent-zembra/t\u0000.json"})", Want::BadKey, "path",
     "the path contains a NUL character"},
    {"postman_key_save", R"({})", Want::BadKey, "key", "missing"},
    // Arguments that are not an object: a command with keys refuses at its first key, one without
    // keys goes on.
    {"store_read", R"(["workspace"])", Want::BadKey, "name", "the arguments are not a JSON object"},
    {"store_read", R"(null)", Want::BadKey, "name", "the arguments are not a JSON object"},
    {"write_file", R"("x")", Want::BadKey, "path", "the arguments are not a JSON object"},
    {"app_info", R"(null)", Want::NoState},
    {"cookies_list", R"([1])", Want::NoState},
    {"cookies_clear", R"("x")", Want::NoState},
};

TEST_F(CommandsTest, RowsDecodeTheirKeysInOrderAndThenTheState) {
  for (const RowCase& c : kRowCases) {
    AnswerLog::Delivered d = call(c.command, Json::parse(c.args));
    const std::string& text = d.answer.payload;
    EXPECT_FALSE(d.answer.ok) << c;
    if (c.want == Want::BadKey) {
      EXPECT_TRUE(text.starts_with("Invalid argument \"" + std::string(c.key) + "\" for command " +
                                   std::string(c.command) + ": "))
          << c << ": " << text;
      EXPECT_NE(text.find(c.reason), std::string::npos) << c << ": " << text;
    } else {
      EXPECT_EQ(text, "State AppState is not available to command " + std::string(c.command)) << c;
    }
  }
}

TEST_F(CommandsTest, UpdatesAreEnabledByTheBuiltInConfigurationWhateverTheArguments) {
  for (std::string_view args : {R"({})", R"({"id": 1})", R"(null)", R"([1])", R"("x")"}) {
    AnswerLog::Delivered d = call("updates_enabled", Json::parse(args));
    EXPECT_TRUE(d.answer.ok) << args;
    EXPECT_EQ(d.answer.payload, "true") << args;
  }
}

// Releasing free memory asks the shell about the caller's window.
TEST_F(CommandsTest, WindowCommandsAskAboutTheCallersWindowAndAnswerWhatTheShellSaid) {
  std::vector<std::string> names = {"release_free_memory"};
  for (const std::string& name : names) {
    AnswerLog::Delivered d = call(name, Json::object());
    EXPECT_TRUE(d.answer.ok) << name << ": " << d.answer.payload;
    EXPECT_EQ(d.answer.payload, "true") << name;
  }
  std::vector<FakeShell::ShellCall> calls = shell_.calls();
  ASSERT_EQ(calls.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(calls[i].op, names[i]);
    EXPECT_EQ(calls[i].label, "main") << names[i];
  }
}

// The fake shell runs what is posted to its UI loop at once, so commands for the UI loop answer
// before the call returns as well.
TEST_F(CommandsTest, QuickCommandsAnswerOnTheCallingThreadBeforeReturning) {
  for (const CommandRow& row : command_table()) {
    if (row.runs != Runs::Inline && row.runs != Runs::Ui) continue;
    AnswerLog log;
    dispatch(app_,
             Invocation{std::string(row.name), Json(), "main",
                        Responder(std::string(row.name), log.sink())},
             true);
    ASSERT_EQ(log.count(), 1u) << row.name;
    EXPECT_EQ(log.delivered()[0].thread, std::this_thread::get_id()) << row.name;
  }
}

TEST_F(CommandsTest, OtherCommandsAnswerLaterOnTheirPool) {
  // Learn the one thread of each pool, and keep both busy until every call is made, so
  // nothing can answer before dispatch returns.
  auto gate = std::make_shared<Gate>();
  auto task_thread = std::make_shared<std::promise<std::thread::id>>();
  auto blocking_thread = std::make_shared<std::promise<std::thread::id>>();
  std::future<std::thread::id> on_task = task_thread->get_future();
  std::future<std::thread::id> on_blocking = blocking_thread->get_future();
  runtime_.spawn_blocking([blocking_thread, gate] {
    blocking_thread->set_value(std::this_thread::get_id());
    gate->wait();
  });
  runtime_.spawn([task_thread, gate] {
    task_thread->set_value(std::this_thread::get_id());
    gate->wait();
  });
  ASSERT_EQ(on_task.wait_for(kWait), std::future_status::ready);
  ASSERT_EQ(on_blocking.wait_for(kWait), std::future_status::ready);

  std::vector<std::pair<const CommandRow*, AnswerLog>> calls;
  for (const CommandRow& row : command_table()) {
    if (row.runs == Runs::Inline || row.runs == Runs::Ui || kKeylessWork.contains(row.name))
      continue;
    AnswerLog log;
    dispatch(app_,
             Invocation{std::string(row.name), Json(), "main",
                        Responder(std::string(row.name), log.sink())},
             true);
    EXPECT_EQ(log.count(), 0u) << row.name << " answered before dispatch returned";
    calls.emplace_back(&row, log);
  }
  gate->open();

  const std::thread::id task_id = on_task.get(), blocking_id = on_blocking.get();
  EXPECT_NE(task_id, std::this_thread::get_id());
  EXPECT_NE(task_id, blocking_id);
  for (auto& [row, log] : calls) {
    ASSERT_TRUE(log.wait_for(1)) << row->name << " did not answer";
    const AnswerLog::Delivered d = log.delivered()[0];
    EXPECT_EQ(d.thread, row->runs == Runs::Task ? task_id : blocking_id) << row->name;
    // The send record names its key in a text of its own; a command without keys stops at the
    // missing state.
    const std::string_view want = row->name == "send_request" ? "missing required key req"
                                  : row->keys[0].empty()       ? "State AppState is not available"
                                                               : "the arguments are not a JSON object";
    EXPECT_NE(d.answer.payload.find(want), std::string::npos) << row->name << ": " << d.answer.payload;
  }
}

// The commands add nothing to run side by side: the runtime's workers do it. Each job waits for the
// other; run one after the other they would give up.
TEST(RuntimePools, TwoTasksRunSideBySide) {
  std::promise<bool> first, second;  // outlive the runtime, which waits for its jobs
  Runtime runtime;
  auto both = std::make_shared<Rendezvous>(2);
  runtime.spawn([both, &first] { first.set_value(both->arrive_and_wait()); });
  runtime.spawn([both, &second] { second.set_value(both->arrive_and_wait()); });
  EXPECT_TRUE(first.get_future().get());
  EXPECT_TRUE(second.get_future().get());
}

TEST(RuntimePools, BlockingJobsDoNotWaitForBusyWorkers) {
  std::promise<bool> task, blocking;  // outlive the runtime, which waits for its jobs
  Runtime runtime(1, 1);
  auto both = std::make_shared<Rendezvous>(2);
  runtime.spawn([both, &task] { task.set_value(both->arrive_and_wait()); });
  runtime.spawn_blocking([both, &blocking] { blocking.set_value(both->arrive_and_wait()); });
  EXPECT_TRUE(task.get_future().get());
  EXPECT_TRUE(blocking.get_future().get());
}

TEST(Responder, OneDroppedUnansweredRejectsItsCallOnce) {
  AnswerLog log;
  { Responder r("store_read", log.sink()); }
  ASSERT_EQ(log.count(), 1u);
  EXPECT_FALSE(log.delivered()[0].answer.ok);
  EXPECT_EQ(log.delivered()[0].answer.payload, "Command store_read ended without an answer");
}

TEST(Responder, OnlyTheFirstAnswerIsDelivered) {
  struct Case {
    std::string_view name;
    void (*first)(Responder&);
    void (*second)(Responder&);
    Answer want;
  };
  auto resolve_one = [](Responder& r) { r.resolve(Json(1)); };
  auto resolve_two = [](Responder& r) { r.resolve(OrderedJson(2)); };
  auto reject = [](Responder& r) { r.reject("failed"); };
  for (const Case& c : {Case{"resolve, resolve", resolve_one, resolve_two, {true, "1"}},
                        Case{"resolve, reject", resolve_one, reject, {true, "1"}},
                        Case{"reject, resolve", reject, resolve_one, {false, "failed"}}}) {
    AnswerLog log;
    {
      Responder r("app_info", log.sink());
      c.first(r);
      EXPECT_TRUE(r.answered()) << c.name;
      c.second(r);
    }  // and dropping it adds nothing
    ASSERT_EQ(log.count(), 1u) << c.name;
    EXPECT_EQ(log.delivered()[0].answer.ok, c.want.ok) << c.name;
    EXPECT_EQ(log.delivered()[0].answer.payload, c.want.payload) << c.name;
  }
}

TEST(Responder, MovingMovesTheDutyToAnswer) {
  AnswerLog log;
  std::optional<Responder> from(std::in_place, "cookies_list", log.sink());
  Responder to(std::move(*from));
  from.reset();
  EXPECT_EQ(log.count(), 0u) << "the moved-from responder answered";
  EXPECT_FALSE(to.answered());
  EXPECT_EQ(to.command(), "cookies_list");
  to.resolve(Json::array());
  ASSERT_EQ(log.count(), 1u);
  EXPECT_EQ(log.delivered()[0].answer.payload, "[]");
}

TEST(Responder, AssigningOverAnUnansweredOneRejectsItsCall) {
  AnswerLog old_call, new_call;
  Responder r("store_read", old_call.sink());
  r = Responder("store_write", new_call.sink());
  ASSERT_EQ(old_call.count(), 1u);
  EXPECT_EQ(old_call.delivered()[0].answer.payload, "Command store_read ended without an answer");
  EXPECT_EQ(new_call.count(), 0u);
  EXPECT_EQ(r.command(), "store_write");
  r.reject("no");
  ASSERT_EQ(new_call.count(), 1u);
  EXPECT_EQ(new_call.delivered()[0].answer.payload, "no");
}

}  // namespace
}  // namespace zembra
