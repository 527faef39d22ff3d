// The cookie commands through the real command table, with a registered AppState and a data
// folder of their own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <sstream>

#include "cookies/cookie_file.hpp"
#include "app/dispatch.hpp"
#include "support/app_context.hpp"
#include "support/fake_shell.hpp"
#include "app/app_config.hpp"
#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "support/servers.hpp"

namespace zembra {
namespace {

namespace fs = std::filesystem;

using testing::read_file;

// Starts the program's state with `XDG_DATA_HOME` at `data_home`, as start-up does.
Result<std::unique_ptr<AppState>> setup_app_in(const fs::path& data_home) {
  const char* saved = std::getenv("XDG_DATA_HOME");
  // Copied before setenv, which may invalidate the pointer getenv returned. Afterwards the pointer
  // serves just to tell "was unset" from "was set", so a variable set to the empty string is
  // restored as empty and not removed.
  std::string saved_xdg = saved ? saved : "";
  ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
  AppConfig config;
  // The identifier names the folder under data_home that start-up uses, so tests put their
  // cookies.json in data_home/com.kestrov.zembra beforehand.
  config.identifier = "com.kestrov.zembra";
  auto state = setup_app(config);
  if (saved)
    ::setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1);
  else
    ::unsetenv("XDG_DATA_HOME");
  return state;
}

// Gives every test a fresh folder and a jar with four cookies, two of them with an expiry. The jar
// is filled directly, so no cookies.json exists until a command saves one.
class CookieCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> serial{0};
    // The process id keeps parallel test processes apart and the serial keeps tests within one
    // process apart.
    dir_ = fs::temp_directory_path() /
           ("zembra-cookie-cmd-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    state_.data_dir = dir_;
    jar().store_from_response("example.com", true, "/", "b=2; Max-Age=600; Secure; HttpOnly");
    // No Path attribute, so the cookie gets the default path: /docs/x up to its last slash, which
    // is /docs.
    jar().store_from_response("example.com", true, "/docs/x", "a=1");
    // Same name and domain as the cookie above but path /, so it is stored beside a=1 and does not
    // replace it.
    jar().store_from_response("www.example.com", true, "/", "a=3; Domain=example.com");
    jar().store_from_response("Example.org", true, "/",
                              "Z=0; Expires=Fri, 01 Jan 2038 00:00:00 GMT");
    app_.state = &state_;
  }
  void TearDown() override { fs::remove_all(dir_); }

  cookies::CookieJar& jar() { return *state_.cookies; }
  fs::path file() const { return dir_ / "cookies.json"; }

  // Runs one command to its end and returns its answer. It also checks that exactly one answer
  // came.
  Answer call(std::string_view name, std::string_view args) {
    AnswerLog log;
    dispatch(app_,
             Invocation{std::string(name), Json::parse(args), "main",
                        Responder(std::string(name), log.sink())},
             true);
    EXPECT_TRUE(log.wait_for(1)) << name;
    EXPECT_EQ(log.count(), 1u) << name;
    // Without an answer front() would be undefined, so the caller gets a failed one and its own
    // checks on ok or payload report it.
    if (log.count() == 0) return {false, "(no answer)"};
    return log.delivered().front().answer;
  }

  fs::path dir_;
  AppState state_;
  FakeShell shell_{FakeShell::PostMode::Inline};
  Runtime runtime_{1, 1};
  // Built from shell_ and runtime_, so it must stay declared after them: members are initialised
  // in declaration order.
  AppHandle app_{built_in_context(), shell_, runtime_};
};

TEST_F(CookieCommands, ListAnswersTheRecordsByDomainThenName) {
  Answer a = call("cookies_list", "{}");
  ASSERT_TRUE(a.ok) << a.payload;
  const Json list = Json::parse(a.payload);
  ASSERT_EQ(list.size(), 4u) << a.payload;
  std::vector<std::string> order;
  for (const Json& r : list)
    order.push_back(r["domain"].get<std::string>() + " " + r["name"].get<std::string>() + " " +
                    r["path"].get<std::string>());
  // The two cookies named a share a domain, and here / comes before /docs. The domain stored from
  // Example.org is listed in lower case.
  EXPECT_EQ(order, (std::vector<std::string>{"example.com a /", "example.com a /docs",
                                             "example.com b /", "example.org Z /"}));
  // Key order and types as the page reads them.
  EXPECT_EQ(a.payload.substr(0, a.payload.find('}') + 1),
            R"([{"name":"a","value":"3","domain":"example.com","path":"/","secure":false,)"
            R"("httpOnly":false,"expires":null})");
  EXPECT_EQ(list[2]["secure"], true);
  EXPECT_EQ(list[2]["httpOnly"], true);
  // Midnight UTC on the first day of 2038 as a number of Unix seconds. The expiry of b is not
  // compared, since its Max-Age counts from the moment the test ran.
  EXPECT_EQ(list[3]["expires"], 2145916800);
  EXPECT_FALSE(fs::exists(file())) << "listing writes nothing";
}

TEST_F(CookieCommands, RemoveSavesWhetherOrNotACookieMatched) {
  // Domain and name fit a stored cookie but the path does not; all three must match for a removal.
  Answer a = call("cookies_remove", R"({"domain": "example.com", "path": "/nope", "name": "a"})");
  ASSERT_TRUE(a.ok) << a.payload;
  EXPECT_EQ(a.payload, "null");
  EXPECT_EQ(cookies::list_cookies(jar()).size(), 4u);
  ASSERT_TRUE(fs::exists(file())) << "a remove that matched nothing still writes the file";
  // The file is read back into a new jar. Both cookies named a lack Max-Age and Expires, so they
  // last for the session and are not saved; b and Z are.
  EXPECT_EQ(cookies::list_cookies(*cookies::load_cookie_jar(dir_).jar).size(), 2u)
      << "the two persistent cookies";

  a = call("cookies_remove", R"({"domain": "example.com", "path": "/", "name": "b"})");
  ASSERT_TRUE(a.ok) << a.payload;
  // The longer path goes first: a=1 from /docs, then a=3 from /. The removed b would also have
  // matched this request.
  EXPECT_EQ(jar().cookie_header_for("example.com", true, "/docs/y"), "a=1; a=3");
  EXPECT_EQ(read_file(file()).find("\"b=2"), std::string::npos);
}

TEST_F(CookieCommands, ClearEmptiesTheJarAndTheFile) {
  Answer a = call("cookies_clear", "{}");
  ASSERT_TRUE(a.ok) << a.payload;
  EXPECT_EQ(a.payload, "null");
  // Clearing leaves a file holding an empty array; it does not delete the file.
  EXPECT_EQ(read_file(file()), "[]\n");
  EXPECT_EQ(call("cookies_list", "{}").payload, "[]");
}

TEST_F(CookieCommands, AFailedSaveIsTheAnswerAndTheJarIsAlreadyChanged) {
  // The data folder's path is taken by a plain file, so creating the folder fails with ENOTDIR,
  // which is 20 on Linux.
  state_.data_dir = dir_ / "data";
  std::ofstream(state_.data_dir) << "a file where the data folder should be";
  Answer a = call("cookies_clear", "{}");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.payload, "Could not create " + state_.data_dir.string() + ": Not a directory (20)");
  // The jar is emptied before the save and is not rolled back when the save fails.
  EXPECT_TRUE(cookies::list_cookies(jar()).empty());

  // The jar is already empty, so nothing matches, yet the save is still tried and its failure is
  // the answer.
  a = call("cookies_remove", R"({"domain": "example.com", "path": "/", "name": "b"})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.payload, "Could not create " + state_.data_dir.string() + ": Not a directory (20)");
}

// A damaged cookies.json found at start: the good cookies are loaded, the file is copied aside
// before any save may replace it, and the page learns of it from app_info's notices.
TEST_F(CookieCommands, StartUpKeepsADamagedFileAsideAndAppInfoTellsTheUser) {
  fs::path data = dir_ / "share" / "com.kestrov.zembra";
  fs::create_directories(data);
  // The first entry is complete; the second has no path, which makes the file damaged without
  // costing the first its place in the jar.
  const std::string damaged =
      R"([{"raw_cookie": "k=v", "path": ["/", false], "domain": {"HostOnly": "example.com"},)"
      R"( "expires": {"AtUtc": "9999-01-01T00:00:00Z"}}, {"raw_cookie": "bad"}])";
  // The temporary stream closes at the end of this statement, so the text is on disk before
  // start-up reads it.
  std::ofstream(data / "cookies.json") << damaged;
  auto state = setup_app_in(dir_ / "share");
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ((*state)->cookies->cookie_header_for("example.com", false, "/"), "k=v");

  std::vector<fs::path> copies;
  for (const auto& e : fs::directory_iterator(data))
    if (e.path().filename().string().starts_with("cookies.json.corrupt-"))
      copies.push_back(e.path());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_TRUE(std::regex_match(copies[0].filename().string(),
                               std::regex(R"(cookies\.json\.corrupt-\d{8}T\d{9}Z)")))
      << copies[0];
  // The copy holds the original text unchanged, including the entry that could not be read.
  EXPECT_EQ(read_file(copies[0]), damaged);

  // Points the commands at the state start-up built, in place of the fixture's own.
  app_.state = state->get();
  Answer a = call("app_info", "{}");
  ASSERT_TRUE(a.ok) << a.payload;
  // Parsed with key order kept, or the check that notices is the last key would mean nothing.
  const OrderedJson info = OrderedJson::parse(a.payload);
  ASSERT_FALSE(info.empty());
  EXPECT_EQ(std::prev(info.end()).key(), "notices");
  // Entries are counted from 1 in the message, so the second array element is "entry 2".
  EXPECT_EQ(info["notices"],
            OrderedJson::array({"cookies.json could not be read whole (entry 2: missing field "
                                "`path`), so a copy was kept as " +
                                copies[0].string()}));

  // The file may now be replaced; the copy stays.
  ASSERT_TRUE(call("cookies_clear", "{}").ok);
  EXPECT_EQ(read_file(data / "cookies.json"), "[]\n");
  EXPECT_EQ(read_file(copies[0]), damaged);
  // The started state dies with this test body while app_ lives on in the fixture, so the pointer
  // is set back.
  app_.state = &state_;
}

// Stands outside the fixture because it needs no commands: a sound file must be in the jar as soon
// as setup_app returns.
TEST(CookieSetup, StartUpLoadsTheJarFromTheDataFolder) {
  fs::path root = fs::temp_directory_path() / ("zembra-cookie-setup-" + std::to_string(::getpid()));
  // Clears what an earlier run with the same process id may have left, since no fixture tidies
  // this folder.
  fs::remove_all(root);
  fs::path data = root / "com.kestrov.zembra";
  fs::create_directories(data);
  std::ofstream(data / "cookies.json") << R"([{"raw_cookie": "k=v", "path": ["/", false],)"
                                          R"( "domain": {"HostOnly": "example.com"},)"
                                          R"( "expires": {"AtUtc": "9999-01-01T00:00:00Z"}}])";
  auto state = setup_app_in(root);
  ASSERT_TRUE(state) << state.error();
  ASSERT_NE((*state)->cookies, nullptr);
  EXPECT_EQ((*state)->cookies->cookie_header_for("example.com", false, "/"), "k=v");
  fs::remove_all(root);
}

}  // namespace
}  // namespace zembra
