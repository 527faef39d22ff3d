/*
 * Checks program start and end without a real window: the context builder's thread, which events
 * end the program, and how the data folder is created, locked, made private or refused. The event
 * tests pass plain values and watch what comes back, a list of exit codes or the session table.
 * The folder tests steer setup_app through XDG_DATA_HOME, so each sets that variable before the
 * call and the fixture puts it back afterwards. The state setup_app returns holds the folder for
 * as long as it lives, which decides whether a second setup succeeds.
 */
#include "app/startup.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/app_state.hpp"

namespace zembra {
namespace {

namespace fs = std::filesystem;

// The builder runs on another thread and writes its findings into locals of this one. They can be
// read without a lock because run_context_thread hands back the finished context, so the builder
// is done by then.
TEST(ContextThread, BuildsOnAnEightMebibyteThreadOfItsOwn) {
  std::size_t stack = 0;
  pthread_t builder{};
  auto ctx = run_context_thread([&] {
    pthread_attr_t attr;
    // This GNU call reads the attributes of the running thread; a freshly initialised
    // pthread_attr_t would only give the defaults. It allocates, hence the destroy below.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    builder = pthread_self();
    return build_generated_context(embedded_web_assets());
  });
  ASSERT_TRUE(ctx) << ctx.error();
  EXPECT_GE(stack, kContextThreadStack);
  EXPECT_FALSE(pthread_equal(builder, pthread_self()));
  EXPECT_EQ(ctx->config.product_name, "Zembra");
}

// An exception that leaves a thread's function ends the whole process, so it has to be caught on
// the builder's thread and come back as an error text. Both the general message and the text of
// the exception must be in it.
TEST(ContextThread, AFailureInsideTheBuilderIsReportedNotThrown) {
  auto ctx = run_context_thread([]() -> ApplicationContext { throw std::runtime_error("boom"); });
  ASSERT_FALSE(ctx);
  EXPECT_NE(ctx.error().find("failed during its creation"), std::string::npos) << ctx.error();
  EXPECT_NE(ctx.error().find("boom"), std::string::npos) << ctx.error();
}

// Labels are compared exactly: another case, a trailing space, a longer name or an empty label
// does not count as the main window.
TEST(WindowEvents, OnlyTheDestroyedMainWindowEndsTheProgram) {
  struct Case {
    std::string_view label;
    WindowEvent event;
    bool exits;
  };
  for (auto [label, event, exits] :
       {Case{"main", WindowEvent::Destroyed, true}, {"main", WindowEvent::CloseRequested, false},
        {"main", WindowEvent::Other, false}, {"Main", WindowEvent::Destroyed, false},
        {"main ", WindowEvent::Destroyed, false}, {"main2", WindowEvent::Destroyed, false},
        {"console", WindowEvent::Destroyed, false}, {"", WindowEvent::Destroyed, false}}) {
    // A list rather than a flag, so that a second call or a code other than 0 would also fail the
    // comparison.
    std::vector<int> codes;
    on_main_window_event(label, event, [&](int code) { codes.push_back(code); });
    EXPECT_EQ(codes, exits ? std::vector<int>{0} : std::vector<int>{}) << '"' << label << '"';
  }
}

// The test keeps its own shared pointers to both sessions, so it can still ask them whether they
// were closed after the table has let them go.
TEST(RunEvents, ExitClosesEverySessionAndEmptiesTheTable) {
  AppState state;
  auto a = std::make_shared<mcp::ServerSession>();
  auto b = std::make_shared<mcp::ServerSession>();
  state.sessions.add("a", a);
  state.sessions.add("b", b);

  on_run_event(RunEvent::Ready, &state);
  EXPECT_EQ(state.sessions.size(), 2u);
  EXPECT_FALSE(a->closed());

  on_run_event(RunEvent::Exit, &state);
  EXPECT_EQ(state.sessions.size(), 0u);
  EXPECT_TRUE(a->closed());
  EXPECT_TRUE(b->closed());

  on_run_event(RunEvent::Exit, &state);  // an empty table is fine
  on_run_event(RunEvent::Exit, nullptr);  // so is no state at all
}

class DataFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running side by side apart; a folder left by an earlier
    // run under the same id is removed first.
    root_ = fs::temp_directory_path() / ("zembra-setup-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    // Copied into a string at once, because a later setenv may invalidate the pointer getenv
    // returned.
    saved_xdg_ = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
  }
  void TearDown() override {
    ::setenv("XDG_DATA_HOME", saved_xdg_.c_str(), 1);
    fs::remove_all(root_);
  }
  fs::path root_;
  std::string saved_xdg_;
};

TEST_F(DataFolder, FirstStartCreatesThePrivateFolderAndItsParents) {
  ::setenv("XDG_DATA_HOME", (root_ / "a" / "b").c_str(), 1);
  AppConfig config;
  config.identifier = "com.kestrov.zembra";
  auto state = setup_app(config);
  ASSERT_TRUE(state) << state.error();
  fs::path dir = root_ / "a" / "b" / "com.kestrov.zembra";
  EXPECT_EQ((*state)->data_dir, dir);
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The mask drops the file type bits of st_mode, leaving the permissions: the owner may do
  // everything, group and others nothing.
  EXPECT_EQ(st.st_mode & 0777, 0700);
  EXPECT_EQ((*state)->sessions.size(), 0u);

  std::ofstream(dir / "workspace.json") << "{}";
  // Another program's write that died long ago, which a start that owns the folder removes.
  const fs::path leftover = dir / "workspace.json.2147483000-1-0123abcd.tmp";
  std::ofstream(leftover) << "{";
  // The file was created a moment ago, so its time is set back an hour to give it the age of an
  // abandoned write.
  fs::last_write_time(leftover, fs::file_time_type::clock::now() - std::chrono::hours(1));

  // A second setup while the folder is held touches nothing and names the holder.
  auto second = setup_app(config);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Zembra is already running on " + dir.string() + " (process " +
                                std::to_string(::getpid()) + ")");
  EXPECT_TRUE(fs::exists(leftover));

  // Resets the pointer inside the result, not the result itself. The state goes away and with it
  // the hold on the folder, so the call refused above now succeeds.
  state->reset();
  ASSERT_TRUE(setup_app(config)) << "an existing folder is used unchanged";
  EXPECT_TRUE(fs::exists(dir / "workspace.json"));
  EXPECT_FALSE(fs::exists(leftover));
}

// The folder holds cookies and history: one left open by hand or by an older version is closed
// at start. Its parents are the user's and stay as they are.
TEST_F(DataFolder, AnExistingFolderOpenToOthersIsMadePrivateButNotItsParents) {
  ::setenv("XDG_DATA_HOME", (root_ / "share").c_str(), 1);
  fs::path dir = root_ / "share" / "com.kestrov.zembra";
  fs::create_directories(dir);
  // The modes are set explicitly because those create_directories gives depend on the umask of
  // whoever runs the tests.
  ASSERT_EQ(::chmod((root_ / "share").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  AppConfig config;
  config.identifier = "com.kestrov.zembra";
  ASSERT_TRUE(setup_app(config));
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700);
  ASSERT_EQ(::stat((root_ / "share").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755);
}

// The file has the very name the folder would get, so the folder cannot be made, and the system's
// reason with its error number must reach the caller.
TEST_F(DataFolder, AFileInThePlaceOfTheFolderStopsStartUp) {
  ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
  std::ofstream(root_ / "com.kestrov.zembra") << "not a folder";
  AppConfig config;
  config.identifier = "com.kestrov.zembra";
  auto state = setup_app(config);
  ASSERT_FALSE(state);
  EXPECT_NE(state.error().find("Not a directory (20)"), std::string::npos) << state.error();
}

// The XDG rules call for absolute paths. Taken as it stands, a relative one would put the data
// wherever the program happened to be started.
TEST_F(DataFolder, ARelativeXdgDataHomeIsIgnored) {
  ::setenv("XDG_DATA_HOME", "relative/data", 1);
  auto dir = app_data_dir("com.kestrov.zembra");
  ASSERT_TRUE(dir);
  EXPECT_TRUE(dir->is_absolute());
  EXPECT_EQ(dir->filename(), "com.kestrov.zembra");
}

}  // namespace
}  // namespace zembra
