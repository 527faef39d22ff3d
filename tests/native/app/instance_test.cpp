#include "app/instance.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "app/startup.hpp"
#include "support/servers.hpp"

namespace zembra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::TempDir;

// A process of its own that takes `dir` and, when `listen`, opens the hand-over socket, then
// answers nothing until it is killed. Returns its id once it holds the folder.
pid_t start_owner(const fs::path& dir, bool listen) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    auto held = lock_data_folder(dir);
    if (!held || !std::holds_alternative<DataFolderLock>(*held)) ::_exit(1);
    std::optional<HandOverListener> listener;
    if (listen) {
      auto opened = HandOverListener::open(std::get<DataFolderLock>(*held));
      if (!opened) ::_exit(2);
      listener = std::move(*opened);
    }
    char byte = 1;
    (void)!::write(ready[1], &byte, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  ssize_t n = ::read(ready[0], &byte, 1);
  ::close(ready[0]);
  if (n != 1) {
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

void kill_hard(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Serves the hand-over socket of `lock` on a thread, answering each whole request with what
// `answer` says for its start-up id, until the object goes.
class OwnerThread {
 public:
  OwnerThread(const DataFolderLock& lock, std::function<HandOverAnswer(const std::string&)> answer)
      : listener_(HandOverListener::open(lock)), answer_(std::move(answer)) {
    if (listener_) thread_ = std::thread([this] { serve(); });
  }
  ~OwnerThread() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool listening() const { return listener_.has_value(); }
  std::string error() const { return listener_ ? "" : listener_.error(); }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listener_->fd(), POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      while (auto c = listener_->accept()) {
        HandOverRequest request;
        for (int tries = 0; tries < 250; ++tries) {
          pollfd in{c->get(), POLLIN, 0};
          ::poll(&in, 1, 20);
          auto progress = request.read_from(c->get());
          if (progress == HandOverRequest::Progress::More) continue;
          if (progress == HandOverRequest::Progress::Complete)
            answer_hand_over(c->get(), answer_(request.startup_id()));
          break;
        }
      }
    }
  }

  Result<HandOverListener> listener_;
  std::function<HandOverAnswer(const std::string&)> answer_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

DataFolderLock take(const fs::path& dir) {
  auto held = lock_data_folder(dir);
  EXPECT_TRUE(held) << held.error();
  EXPECT_TRUE(held && std::holds_alternative<DataFolderLock>(*held));
  return held && std::holds_alternative<DataFolderLock>(*held)
             ? std::move(std::get<DataFolderLock>(*held))
             : DataFolderLock{};
}

std::optional<pid_t> holder(const fs::path& dir) {
  auto held = lock_data_folder(dir);
  if (!held || !std::holds_alternative<FolderInUse>(*held)) return std::nullopt;
  return std::get<FolderInUse>(*held).pid.value_or(0);
}

TEST(DataFolderLock, OneHolderAtATimeNamedByItsProcessAndNoChildKeepsIt) {
  TempDir tmp;
  fs::path dir = tmp.path() / "data" / "com.kestrov.zembra";
  {
    DataFolderLock lock = take(dir);
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0) << "a missing folder is made";
    EXPECT_EQ(st.st_mode & 0777, 0700);
    ASSERT_EQ(::stat((dir / kLockFileName).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);
    EXPECT_EQ(holder(dir), ::getpid()) << "a second lock, even in this process, is refused";

    // A program this process starts (an MCP server) outlives nothing of the folder's lock.
    // Until its exec the child shares every descriptor; the pipe's end closing tells it is past.
    int exec_seen[2];
    ASSERT_EQ(::pipe2(exec_seen, O_CLOEXEC), 0);
    pid_t child = ::fork();
    if (child == 0) {
      ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_GT(child, 0);
    ::close(exec_seen[1]);
    char byte;
    EXPECT_EQ(::read(exec_seen[0], &byte, 1), 0);
    ::close(exec_seen[0]);
    lock = DataFolderLock{};
    EXPECT_EQ(holder(dir), std::nullopt) << "the child holds the lock";
    kill_hard(child);
  }
  EXPECT_EQ(holder(dir), std::nullopt);
}

TEST(DataFolderLock, WhatStandsAtTheLockFilesNameIsNeverTakenForIt) {
  TempDir tmp;
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
  };
  const Case cases[] = {
      {"a link to a file elsewhere",
       [&](const fs::path& dir) {
         std::ofstream(tmp.path() / "elsewhere") << "keep";
         fs::create_symlink(tmp.path() / "elsewhere", dir / kLockFileName);
       }},
      {"a folder", [](const fs::path& dir) { fs::create_directory(dir / kLockFileName); }},
      {"a FIFO", [](const fs::path& dir) { ::mkfifo((dir / kLockFileName).c_str(), 0600); }},
  };
  for (const Case& c : cases) {
    fs::path dir = tmp.path() / c.name;
    fs::create_directories(dir);
    c.plant(dir);
    auto held = lock_data_folder(dir);
    ASSERT_FALSE(held) << c.name;
    EXPECT_TRUE(held.error().starts_with("Could not lock " + (dir / kLockFileName).string() + ": "))
        << held.error();
  }
  std::ifstream in(tmp.path() / "elsewhere");
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "keep");
}

// The owner was killed: its lock went with it, and the socket it left is replaced.
TEST(Claim, AKilledOwnerNeverBlocksTheNextStart) {
  TempDir tmp;
  fs::path dir = tmp.path() / "com.kestrov.zembra";
  pid_t owner = start_owner(dir, true);
  ASSERT_GT(owner, 0);
  kill_hard(owner);
  ASSERT_TRUE(fs::is_socket(dir / kHandOverSocketName)) << "the killed owner's socket stays";

  auto began = Clock::now();
  auto start = claim_data_folder(dir, "", 30s);
  ASSERT_TRUE(start) << start.error();
  ASSERT_TRUE(start->lock) << start->line;
  EXPECT_LT(Clock::now() - began, 5s) << "nothing was waited for";

  OwnerThread served(*start->lock, [](const std::string&) { return HandOverAnswer::Presented; });
  ASSERT_TRUE(served.listening()) << served.error();
  auto again = claim_data_folder(dir, "", 20s);
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(again->lock);
  EXPECT_EQ(again->exit_code, 0) << again->line;
}

// An owner that holds the folder and takes no request is named and not waited on past the bound,
// whether it listens (a hung loop: the connection waits in the queue) or has no socket at all.
TEST(Claim, AnOwnerThatDoesNotAnswerIsNamedWithinTheBound) {
  for (bool listens : {true, false}) {
    TempDir tmp;
    fs::path dir = tmp.path() / "com.kestrov.zembra";
    pid_t owner = start_owner(dir, listens);
    ASSERT_GT(owner, 0);
    auto began = Clock::now();
    auto start = claim_data_folder(dir, "", 1500ms);
    auto took = Clock::now() - began;
    kill_hard(owner);
    ASSERT_TRUE(start) << start.error();
    EXPECT_FALSE(start->lock);
    EXPECT_EQ(start->exit_code, kExitFatal);
    EXPECT_EQ(start->line, "Zembra is already running on " + dir.string() + " (process " +
                               std::to_string(owner) + ") but does not answer")
        << "listens=" << listens;
    EXPECT_GE(took, 1400ms) << "listens=" << listens;
    EXPECT_LT(took, 6s) << "listens=" << listens;
  }
}

TEST(Claim, AnAnsweringOwnerIsAskedToPresentWithTheStartUpId) {
  TempDir tmp;
  // Deeper than a socket address can name: the socket is reached through the folder instead.
  fs::path dir = tmp.path() / std::string(120, 'd') / "com.kestrov.zembra";
  DataFolderLock lock = take(dir);
  std::vector<std::string> ids;
  OwnerThread served(lock, [&](const std::string& id) {
    ids.push_back(id);
    return HandOverAnswer::Presented;
  });
  ASSERT_TRUE(served.listening()) << served.error();
  struct Case {
    std::string given, passed;
  };
  for (const Case& c : {Case{"launcher-1_TIME4242", "launcher-1_TIME4242"}, Case{"", ""},
                        Case{"two words", ""}, Case{"line\nbreak", ""}}) {
    auto start = claim_data_folder(dir, c.given, 20s);
    ASSERT_TRUE(start) << start.error();
    EXPECT_FALSE(start->lock);
    EXPECT_EQ(start->exit_code, 0);
    EXPECT_EQ(start->line, "Zembra is already running on " + dir.string() + " (process " +
                               std::to_string(::getpid()) +
                               "): its window was brought to the front");
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids.back(), c.passed) << '"' << c.given << '"';
  }
  EXPECT_EQ(ids.size(), 4u);
}

// A start that comes while the owner closes waits for it to end, within the bound, and then
// starts; an owner that goes on closing past the bound is named as closing.
TEST(Claim, AClosingOwnerIsWaitedForWithinTheBound) {
  TempDir tmp;
  fs::path dir = tmp.path() / "com.kestrov.zembra";
  {
    auto lock = std::make_unique<DataFolderLock>(take(dir));
    OwnerThread closing(*lock, [](const std::string&) { return HandOverAnswer::Closing; });
    auto start = claim_data_folder(dir, "", 3s);
    ASSERT_TRUE(start) << start.error();
    EXPECT_FALSE(start->lock);
    EXPECT_EQ(start->exit_code, kExitFatal);
    EXPECT_EQ(start->line, "Zembra is already running on " + dir.string() + " (process " +
                               std::to_string(::getpid()) +
                               ") and is still closing: start it again once it has ended");
  }
  auto lock = std::make_unique<DataFolderLock>(take(dir));
  std::atomic<int> asked{0};
  OwnerThread closing(*lock, [&](const std::string&) {
    ++asked;
    return HandOverAnswer::Closing;
  });
  std::thread ends([&] {
    while (asked == 0) std::this_thread::sleep_for(10ms);
    lock.reset();
  });
  auto start = claim_data_folder(dir, "", 20s);
  ends.join();
  ASSERT_TRUE(start) << start.error();
  EXPECT_TRUE(start->lock) << start->line;
}

TEST(HandOverListener, OnlyASocketIsReplacedAtItsName) {
  TempDir tmp;
  fs::path dir = tmp.path() / "com.kestrov.zembra";
  DataFolderLock lock = take(dir);
  std::ofstream(dir / kHandOverSocketName) << "not a socket";
  auto listener = HandOverListener::open(lock);
  ASSERT_FALSE(listener);
  EXPECT_TRUE(
      listener.error().starts_with("Could not listen on " + (dir / kHandOverSocketName).string()))
      << listener.error();
  EXPECT_TRUE(fs::is_regular_file(dir / kHandOverSocketName));

  fs::remove(dir / kHandOverSocketName);
  auto opened = HandOverListener::open(lock);
  ASSERT_TRUE(opened) << opened.error();
  struct stat st {};
  ASSERT_EQ(::stat((dir / kHandOverSocketName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
}

TEST(HandOverRequest, IsReadAsItArrivesAndOnlyInItsOwnForm) {
  struct Case {
    std::vector<std::string> parts;
    bool peer_closes;
    HandOverRequest::Progress want;
    std::string id;
  };
  using P = HandOverRequest::Progress;
  const Case cases[] = {
      {{"present\n"}, false, P::Complete, ""},
      {{"pre", "sent id-7_TIME9", "\n"}, false, P::Complete, "id-7_TIME9"},
      {{"pres"}, false, P::More, ""},
      {{"pres"}, true, P::Failed, ""},
      {{"present a\tb\n"}, false, P::Failed, ""},
      {{"presentx\n"}, false, P::Failed, ""},
      {{"hello\n"}, false, P::Failed, ""},
      {{std::string(5000, 'p')}, false, P::Failed, ""},
  };
  for (const Case& c : cases) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    UniqueFd ours(pair[0]), theirs(pair[1]);
    HandOverRequest request;
    P got = P::More;
    for (const std::string& part : c.parts) {
      ASSERT_EQ(::write(theirs.get(), part.data(), part.size()), static_cast<ssize_t>(part.size()));
      got = request.read_from(ours.get());
    }
    if (c.peer_closes) {
      theirs.reset();
      got = request.read_from(ours.get());
    }
    EXPECT_EQ(got, c.want) << c.parts.front().substr(0, 20);
    EXPECT_EQ(request.startup_id(), c.id) << c.parts.front().substr(0, 20);
  }
}

}  // namespace
}  // namespace zembra
