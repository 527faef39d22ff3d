/*
 * Sends `plugin:<group>|<command>` calls through `dispatch` and checks both what the page is told
 * and what the shell is asked to do. `FakeShell` runs posted work on a loop thread of its own and
 * records each shell call with its thread, while `AnswerLog` collects the answers sent through the
 * `Responder`. Calls that are refused up front answer on the calling thread and post nothing;
 * granted window, event, dialog and link calls do their work on the UI loop. The records are
 * therefore read only after the answer has arrived and the loop has drained, which `call` takes
 * care of.
 */
#include "app/builtins.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <thread>

#include "app/dispatch.hpp"
#include "support/app_context.hpp"
#include "support/fake_shell.hpp"

namespace zembra {
namespace {

// Keeps the order of the calls, so comparing with a full list also catches a missing, surplus or
// misplaced one.
std::vector<std::string> ops(const std::vector<FakeShell::ShellCall>& calls) {
  std::vector<std::string> out;
  for (const FakeShell::ShellCall& c : calls) out.push_back(c.op);
  return out;
}

// GoogleTest builds a new fixture for each test, so the recorded calls start out empty. The shell
// begins with a window labelled "main"; tests add any others they need.
class BuiltinsTest : public ::testing::Test {
 protected:
  // Calls "plugin:<full>" the way the shell does and waits for its answer and for the UI loop to
  // finish what the call posted.
  AnswerLog::Delivered call(std::string_view full, Json args, std::string window = "main",
                            bool local_page = true) {
    AnswerLog log;
    std::string name = "plugin:" + std::string(full);
    dispatch(app_, Invocation{name, std::move(args), std::move(window), Responder(name, log.sink())},
             local_page);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that has a result.
    EXPECT_TRUE(log.wait_for(1)) << full << " did not answer";
    // Draining after the answer lets work posted late finish, so the test reads a complete list of
    // shell calls and a second answer shows up in the count below.
    EXPECT_TRUE(shell_.drain()) << full << " left the UI loop busy";
    // Taking the front of an empty log would be undefined, so a call without an answer comes back
    // as a failed one whose text shows up in the caller's own checks.
    if (log.count() == 0) return {{false, "(no answer)"}, {}};
    EXPECT_EQ(log.count(), 1u) << full;
    return log.delivered().front();
  }

  // Runs after every test, so an exception thrown on the UI loop fails the test even when its own
  // checks passed. The text after << is evaluated only on failure, which is why `front()` is not
  // reached on an empty list.
  void TearDown() override {
    EXPECT_TRUE(shell_.drain());
    EXPECT_TRUE(shell_.escaped().empty()) << "escaped the UI loop: " << shell_.escaped().front();
  }

  FakeShell shell_;
  Runtime runtime_{1, 1};
  // Declared last because it is built from the shell and the runtime: they exist before it and are
  // destroyed after it.
  AppHandle app_{built_in_context(), shell_, runtime_};
};

// Only the shape counts: the exact prefix `plugin:` and a `|` after it. Even `plugin:|` passes,
// since whether a command exists or is granted is decided later, in `dispatch`. Upper case or a
// leading space makes it some other command.
TEST(BuiltinNames, ArePluginGroupAndCommand) {
  struct Case {
    std::string_view name;
    bool builtin;
  };
  for (auto [name, builtin] : {Case{"plugin:window|set_title", true},
                               {"plugin:app|version", true},
                               {"plugin:|", true},
                               {"plugin:window", false},
                               {"Plugin:window|set_title", false},
                               {" plugin:window|set_title", false},
                               {"window|set_title", false},
                               {"app_info", false},
                               {"", false}})
    EXPECT_EQ(is_builtin(name), builtin) << '"' << name << '"';
}

TEST_F(BuiltinsTest, RefusedCallsAnswerAtOnceAndTouchNothing) {
  struct Case {
    std::string_view command;
    std::string_view window;
    bool local_page;
    // Matched as a substring, so the rest of the wording may change.
    std::string_view why;  // part of the refusal
  };
  // One set of arguments with the fields the various commands might want, so that a refusal cannot
  // be put down to a missing one.
  const Json args = {{"value", "x"}, {"label", "main"}, {"code", 0}, {"path", "/etc"}};
  // The first four rows fail on the command, the next three on the window and the last two on the
  // page's origin. Labels are compared exactly, so "Main" is not "main" and gets no grant.
  for (auto [command, window, local_page, why] : {
           Case{"window|minimize", "main", true, "window|minimize is not allowed"},
           {"window|set_size", "main", true, "window|set_size is not allowed"},
           {"process|exit", "main", true, "process|exit is not allowed"},
           {"opener|open_path", "main", true, "opener|open_path is not allowed"},
           {"window|set_title", "oauth-1", true, "for window \"oauth-1\""},
           {"window|set_title", "Main", true, "for window \"Main\""},
           {"window|set_title", "", true, "for window \"\""},
           {"window|set_title", "main", false, "pages from outside the application"},
           {"opener|open_url", "console", false, "pages from outside the application"},
       }) {
    // Does not use `call`, which waits: here the answer must already be there when `dispatch`
    // returns.
    AnswerLog log;
    std::string name = "plugin:" + std::string(command);
    dispatch(app_, Invocation{name, args, std::string(window), Responder(name, log.sink())},
             local_page);
    ASSERT_EQ(log.count(), 1u) << command << " from " << window;
    const AnswerLog::Delivered d = log.delivered()[0];
    EXPECT_FALSE(d.answer.ok) << command << " from " << window;
    EXPECT_NE(d.answer.payload.find(why), std::string::npos)
        << command << " from " << window << ": " << d.answer.payload;
    // The same thread, so the refusal never went through the UI loop.
    EXPECT_EQ(d.thread, std::this_thread::get_id());
  }
  EXPECT_EQ(shell_.posted(), 0u);
  EXPECT_TRUE(shell_.calls().empty());
}

TEST_F(BuiltinsTest, SetTitleActsOnTheCallersWindowOnTheUiLoop) {
  shell_.add_window("console");
  for (std::string_view window : {"main", "console"}) {
    // No label is passed, so the title has to go to the window that made the call.
    AnswerLog::Delivered d =
        call("window|set_title", {{"value", "Zembra \u2014 Orders"}}, std::string(window));
    EXPECT_TRUE(d.answer.ok) << window << ": " << d.answer.payload;
    EXPECT_EQ(d.thread, shell_.loop_thread()) << window;
  }
  std::vector<FakeShell::ShellCall> calls = shell_.calls();
  ASSERT_EQ(calls.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(calls[i].op, "set_window_title");
    EXPECT_EQ(calls[i].label, i == 0 ? "main" : "console");
    EXPECT_EQ(calls[i].value, "Zembra \u2014 Orders");
    EXPECT_EQ(calls[i].thread, shell_.loop_thread());
  }
}

TEST_F(BuiltinsTest, AGrantedCallStillCannotReachAWindowOutsideTheApplication) {
  shell_.add_window("oauth-1");
  struct Case {
    std::string_view command;
    Json args;
  };
  // The caller is "main", which may use these commands, so the grant check passes and only the
  // check of the target label can stop them.
  for (const Case& c : {Case{"window|set_title", {{"label", "oauth-1"}, {"value", "x"}}},
                        Case{"window|close", {{"label", "oauth-1"}}},
                        Case{"window|set_focus", {{"label", "oauth-1"}}},
                        Case{"window|unminimize", {{"label", "oauth-1"}}},
                        Case{"webview|set_webview_zoom", {{"label", "oauth-1"}, {"value", 1.5}}}}) {
    AnswerLog::Delivered d = call(c.command, c.args);
    EXPECT_FALSE(d.answer.ok) << c.command;
    // The answer reads as if the window did not exist, although it was added above.
    EXPECT_EQ(d.answer.payload, "No window labelled \"oauth-1\"") << c.command;
  }
  EXPECT_TRUE(shell_.calls().empty());
  // Still there, so `window|close` had no effect on it.
  EXPECT_TRUE(shell_.windows().contains("oauth-1"));
}

TEST_F(BuiltinsTest, EventsPassTheirPayloadThrough) {
  shell_.add_window("console");
  const Json payload = {{"level", "info"}, {"args", {"a", 1, nullptr, {{"deep", true}}}}};
  struct Case {
    std::string_view command;
    Json args;
    std::string_view op;  // the shell call wanted, empty for none
    std::string_view target;
    // The payload the shell must receive; null when the page sent none.
    Json payload;
  };
  for (const Case& c : {
           Case{"event|emit",
                {{"event", "console://log"}, {"payload", payload}},
                "emit",
                "",
                payload},
           Case{"event|emit", {{"event", "console://log"}}, "emit", "", nullptr},
           Case{"event|emit_to",
                {{"event", "console://log"}, {"payload", payload}, {"target", "console"}},
                "emit_to",
                "console",
                payload},
           // Delivered nowhere, yet not an error for the page.
           Case{"event|emit_to",
                {{"event", "console://log"}, {"payload", payload}, {"target", "oauth-1"}},
                "",
                "",
                nullptr},
       }) {
    // Shell calls pile up over the whole loop, so each round compares with the count before it.
    std::size_t before = shell_.calls().size();
    AnswerLog::Delivered d = call(c.command, c.args);
    EXPECT_TRUE(d.answer.ok) << c.command << ' ' << c.args << ": " << d.answer.payload;
    // A command without a result answers with JSON null, also when the event went nowhere.
    EXPECT_EQ(d.answer.payload, "null");
    std::vector<FakeShell::ShellCall> calls = shell_.calls();
    if (c.op.empty()) {
      EXPECT_EQ(calls.size(), before) << c.args;
      continue;
    }
    ASSERT_EQ(calls.size(), before + 1) << c.args;
    const FakeShell::ShellCall& got = calls.back();
    EXPECT_EQ(got.op, c.op);
    EXPECT_EQ(got.label, c.target);
    // The shell gets the event name and payload as one object, nested values and nulls unchanged.
    EXPECT_EQ(got.value, (Json{{"event", "console://log"}, {"payload", c.payload}}));
    EXPECT_EQ(got.thread, shell_.loop_thread());
  }
  // Four calls but three records: the one aimed at "oauth-1" left no trace.
  EXPECT_EQ(ops(shell_.calls()), (std::vector<std::string>{"emit", "emit", "emit_to"}));

  // An event without a name is refused, and the error names the missing field.
  AnswerLog::Delivered nameless = call("event|emit", {{"payload", payload}});
  EXPECT_FALSE(nameless.answer.ok);
  EXPECT_NE(nameless.answer.payload.find("\"event\""), std::string::npos);
}

TEST_F(BuiltinsTest, GetAllWindowsListsOnlyTheApplicationsWindows) {
  shell_.add_window("oauth-1");
  shell_.add_window("console");
  // Differs from "main" only in case and must be left out of the answer.
  shell_.add_window("Main");
  AnswerLog::Delivered d = call("window|get_all_windows", Json::object());
  ASSERT_TRUE(d.answer.ok) << d.answer.payload;
  Json labels = Json::parse(d.answer.payload);
  // Compared as sets, so the order in which windows are listed is left open.
  EXPECT_EQ(std::set<std::string>(labels.begin(), labels.end()),
            (std::set<std::string>{"console", "main"}));
}

TEST_F(BuiltinsTest, OnlyTheConsoleWindowShowingTheApplicationCanBeCreated) {
  // Builds the arguments as the page sends them, nested under "options" and with camelCase names;
  // the checks at the end show `minWidth` arriving as `min_width`.
  auto options = [](std::string_view label, std::string_view url) {
    return Json{{"options",
                 {{"label", label},
                  {"url", url},
                  {"title", "Console"},
                  {"width", 960},
                  {"height", 620},
                  {"minWidth", 560},
                  {"minHeight", 280}}}};
  };
  // The first three rows have a wrong label with a good address, the last four the right label
  // with a wrong address. A query after `index.html` is enough for a refusal.
  for (auto [label, url] : {std::pair{"other", "index.html"},
                            {"Console", "index.html"},
                            {"oauth-1", "index.html"},
                            {"console", "https://example.com"},
                            {"console", "https://example.com/index.html"},
                            {"console", "index.html?next=https://example.com"},
                            {"console", "file:///etc/passwd"}}) {
    AnswerLog::Delivered d = call("webview|create_webview_window", options(label, url));
    EXPECT_FALSE(d.answer.ok) << label << ' ' << url;
  }
  // None of the refused requests may have reached the shell, not even as a failed attempt.
  EXPECT_TRUE(shell_.calls().empty());

  AnswerLog::Delivered d = call("webview|create_webview_window", options("console", "index.html"));
  ASSERT_TRUE(d.answer.ok) << d.answer.payload;
  EXPECT_EQ(d.thread, shell_.loop_thread());
  std::vector<WebviewWindowOptions> created = shell_.created_windows();
  ASSERT_EQ(created.size(), 1u);
  const WebviewWindowOptions& w = created[0];
  EXPECT_EQ(w.label, "console");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Console");
  EXPECT_EQ(w.width, 960);
  EXPECT_EQ(w.height, 620);
  EXPECT_EQ(w.min_width, 560);
  EXPECT_EQ(w.min_height, 280);
  // The new window joins "main" under the label that was asked for.
  EXPECT_EQ(shell_.windows(), (std::set<std::string>{"console", "main"}));
}

TEST_F(BuiltinsTest, DialogsAnswerWhatTheUserChose) {
  struct Case {
    std::string_view command;
    std::optional<std::string> path;  // for open and save
    bool confirmed;                   // for message
    std::string_view answer;
  };
  for (const Case& c :
       {Case{"dialog|open", "/home/u/orders.json", false, R"("/home/u/orders.json")"},
        Case{"dialog|open", std::nullopt, false, "null"},
        Case{"dialog|save", "/home/u/export.json", false, R"("/home/u/export.json")"},
        Case{"dialog|save", std::nullopt, false, "null"},
        Case{"dialog|message", std::nullopt, true, "true"},
        Case{"dialog|message", std::nullopt, false, "false"}}) {
    // All three replies are set in each round, though a command uses only its own. Setting them
    // again also clears the reply left from the round before.
    shell_.answer_open_dialog(c.path);
    shell_.answer_save_dialog(c.path);
    shell_.answer_message_dialog(c.confirmed);
    // The same arguments serve all three commands, so each one also has to cope with fields meant
    // for another.
    AnswerLog::Delivered d = call(c.command,
                                  {{"title", "Import"},
                                   {"message", "Discard changes?"},
                                   {"filters", {{{"name", "JSON"}, {"extensions", {"json"}}}}}},
                                  "console");
    EXPECT_TRUE(d.answer.ok) << c.command << ": " << d.answer.payload;
    // A chosen path comes back as a JSON string, hence the quotes in the table. A cancelled file
    // dialog gives null, and a message dialog gives true or false.
    EXPECT_EQ(d.answer.payload, c.answer) << c.command;
    EXPECT_EQ(d.thread, shell_.loop_thread()) << c.command;
    ASSERT_FALSE(shell_.calls().empty());
    EXPECT_EQ(shell_.calls().back().label, "console") << "the dialog belongs to the caller";
  }
  EXPECT_EQ(ops(shell_.calls()),
            (std::vector<std::string>{"open_dialog", "open_dialog", "save_dialog", "save_dialog",
                                      "message_dialog", "message_dialog"}));
}

TEST_F(BuiltinsTest, OpenDialogPicksOneFileOnly) {
  // Either flag set to true is refused and not ignored, since the answer is one path and could not
  // carry several files.
  for (std::string_view key : {"multiple", "directory"}) {
    AnswerLog::Delivered d = call("dialog|open", {{key, true}});
    EXPECT_FALSE(d.answer.ok) << key;
  }
  EXPECT_TRUE(shell_.calls().empty());
}

// Arguments of the wrong shape (none at all, a flag that is not a boolean, a filter name that
// is not a text) are answered or ignored; nothing throws on the UI loop.
TEST_F(BuiltinsTest, MalformedDialogArgumentsAreAnsweredNotThrown) {
  // Prepared so that a call which is accepted in spite of its odd arguments has a path to return.
  shell_.answer_open_dialog("/tmp/a.json");
  shell_.answer_save_dialog("/tmp/a.json");
  struct Case {
    std::string_view command;
    std::string_view args;
  };
  // The arguments are JSON text parsed in the loop; "null" stands for a call with no arguments at
  // all.
  for (auto [command, args] : {Case{"dialog|open", "null"},
                               {"dialog|open", R"({"multiple": "no"})"},
                               {"dialog|open", R"({"directory": 0})"},
                               {"dialog|open", R"({"filters": [{"name": 1, "extensions": []}]})"},
                               {"dialog|save", R"({"filters": [{"name": null}]})"}}) {
    AnswerLog::Delivered d = call(command, Json::parse(args));
    // Success and refusal are both fine here. What must not appear is the text of a call whose
    // handler finished without answering.
    EXPECT_NE(d.answer.payload,
              "Command plugin:" + std::string(command) + " ended without an answer")
        << command << ' ' << args;
  }
  EXPECT_TRUE(shell_.escaped().empty()) << shell_.escaped().front();
}

TEST_F(BuiltinsTest, OpenUrlOnlyForWebMailAndPhoneLinksWithTheDefaultHandler) {
  struct Case {
    std::string_view url;
    // Left out of the arguments when unset. An empty text is still sent and still refused, so its
    // presence decides and not its content.
    std::optional<std::string_view> with;
    bool opens;
  };
  // The scheme must match in lower case from the first character, so `HTTPS:` and a leading space
  // are refused, as are `file:` and `javascript:` links.
  for (auto [url, with, opens] : {
           Case{"https://example.com/docs?q=1", std::nullopt, true},
           {"http://localhost:1460/", std::nullopt, true},
           {"mailto:team@example.com", std::nullopt, true},
           {"tel:+15550100", std::nullopt, true},
           {"file:///etc/passwd", std::nullopt, false},
           {"HTTPS://example.com", std::nullopt, false},
           {"javascript:alert(1)", std::nullopt, false},
           {" https://example.com", std::nullopt, false},
           {"", std::nullopt, false},
           {"https://example.com", "firefox", false},
           {"https://example.com", "", false},
       }) {
    Json args = {{"url", url}};
    if (with) args["with"] = *with;
    std::size_t before = shell_.calls().size();
    AnswerLog::Delivered d = call("opener|open_url", args);
    EXPECT_EQ(d.answer.ok, opens) << args << ": " << d.answer.payload;
    std::vector<FakeShell::ShellCall> calls = shell_.calls();
    if (opens) {
      ASSERT_EQ(calls.size(), before + 1) << args;
      EXPECT_EQ(calls.back().op, "open_url");
      EXPECT_EQ(calls.back().value, Json(std::string(url)));
      EXPECT_EQ(calls.back().thread, shell_.loop_thread());
    } else {
      EXPECT_EQ(calls.size(), before) << args;
      // The refusal quotes the address, so the page can tell which link was turned down. For the
      // empty address this check holds for any text.
      EXPECT_NE(d.answer.payload.find(url), std::string::npos) << d.answer.payload;
    }
  }
}

TEST_F(BuiltinsTest, RestartAnswersTheCallAndRestarts) {
  // The shell here only records the restart, so the test process lives on and can check that the
  // page got its answer as well.
  AnswerLog::Delivered d = call("process|restart", Json::object());
  EXPECT_TRUE(d.answer.ok);
  EXPECT_EQ(d.answer.payload, "null");
  ASSERT_EQ(ops(shell_.calls()), std::vector<std::string>{"restart"});
  EXPECT_EQ(shell_.calls()[0].thread, shell_.loop_thread());
}

TEST_F(BuiltinsTest, AppVersionIsThePackageVersion) {
  AnswerLog::Delivered d = call("app|version", Json::object(), "console");
  EXPECT_TRUE(d.answer.ok);
  // The payload is JSON text, hence the inner quotes. The number is written out, so it has to be
  // changed together with the package version.
  EXPECT_EQ(d.answer.payload, R"("0.1.16")");
}

TEST_F(BuiltinsTest, GrantedButUnbuiltCommandsSaySo) {
  // These pass the grant check, so they must not get the "is not allowed" text of a refused
  // command. They answer the same way without any arguments, and nothing reaches the shell.
  for (std::string_view command :
       {"updater|download", "tray|new", "menu|new", "window|is_maximized", "path|join"}) {
    AnswerLog::Delivered d = call(command, Json::object());
    EXPECT_FALSE(d.answer.ok) << command;
    EXPECT_EQ(d.answer.payload, "Not available in this build: " + std::string(command));
  }
  EXPECT_TRUE(shell_.calls().empty());
}

}  // namespace
}  // namespace zembra
