#include "lib/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "app/app_info.hpp"
#include "lib/deflate.hpp"
#include "lib/text.hpp"
#include "support/servers.hpp"

namespace zembra {
namespace {

namespace fs = std::filesystem;

using testing::read_file;

void put(const fs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Runs `work` in a child process with the limits `limit` sets, and answers the error text it
// failed with ("" when it succeeded). A file-size limit stands in for a full disk: writes past
// it fail with EFBIG, as they fail with ENOSPC there.
std::string in_limited_child(const std::function<void()>& limit,
                             const std::function<Status()>& work) {
  int out[2];
  if (::pipe(out) != 0) return "(no pipe)";
  pid_t pid = ::fork();
  if (pid == 0) {
    // Whatever happens, the child ends here: it must not go on to run the other tests.
    ::close(out[0]);
    std::string text;
    try {
      limit();
      Status s = work();
      text = s ? "" : s.error();
    } catch (const std::exception& e) {
      text = std::string("(threw ") + e.what() + ")";
    } catch (...) {
      text = "(threw)";
    }
    (void)!::write(out[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, n);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) return "(the child ended with status " + std::to_string(status) + ")";
  return text;
}

void limit_file_size(rlim_t bytes) {
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit r{bytes, bytes};
  ::setrlimit(RLIMIT_FSIZE, &r);
}

// A file of `bytes` bytes that takes no space on disk.
void sparse_file(const fs::path& p, off_t bytes) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << p;
  ASSERT_EQ(::ftruncate(fd, bytes), 0) << p;
  ::close(fd);
}

// Runs `use` on a thread of its own. If it is still waiting after a generous bound (it opened
// the FIFO and waits for the other end), the test fails and the other end comes to release it.
template <class F>
auto without_hanging(const fs::path& fifo, F use) {
  auto result = std::async(std::launch::async, use);
  int other_end = -1;
  if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "still waiting on " << fifo;
    other_end = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  }
  auto value = result.get();
  if (other_end >= 0) ::close(other_end);
  return value;
}

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("zembra-files-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST(StoreNames, OnlyTheFourStoresAreAccepted) {
  struct Case {
    std::string_view name;
    bool ok;
  };
  for (auto [name, ok] : {Case{"workspace", true}, {"history", true}, {"settings", true},
                          {"session", true}, {"Settings", false}, {"history ", false},
                          {"cookies", false}, {"../settings", false}, {"", false}}) {
    auto path = store_path("/data", name);
    EXPECT_EQ(path.has_value(), ok) << '"' << name << '"';
    if (!ok) {
      EXPECT_EQ(path.error(), "Unknown store: " + std::string(name));
    }
  }
  EXPECT_EQ(*store_path("/data", "session"), fs::path("/data/session.json"));
}

// The names a write takes beside `target`: "<name>.<pid>-<n>-<8 hex>.tmp", <pid> being `pid`'s
// (any process's when 0).
bool is_own_temporary_name(const fs::path& target, const std::string& name, pid_t pid = ::getpid()) {
  const std::string prefix = target.filename().string() + ".";
  if (!name.starts_with(prefix) || !name.ends_with(".tmp")) return false;
  std::string id = name.substr(prefix.size(), name.size() - prefix.size() - 4);
  std::size_t first = id.find('-'), second = id.find('-', first + 1);
  auto digits = [](std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (first == std::string::npos || second == std::string::npos) return false;
  std::string owner = id.substr(0, first), serial = id.substr(first + 1, second - first - 1),
              random = id.substr(second + 1);
  return digits(owner) && (pid == 0 || owner == std::to_string(pid)) && digits(serial) &&
         random.size() == 8 && random.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The error of a write whose temporary file failed: "Could not write <tmp>: <reason>", <tmp>
// being a name a write takes beside `target` (the write may have run in a child process).
bool is_temporary_write_error(const std::string& error, const fs::path& target,
                              std::string_view reason) {
  const std::string start = "Could not write " + target.parent_path().string() + "/";
  const std::string end = ": " + std::string(reason);
  if (!error.starts_with(start) || !error.ends_with(end)) return false;
  return is_own_temporary_name(target, error.substr(start.size(), error.size() - start.size() - end.size()), 0);
}

TEST_F(Files, StoresKeepTheExactText) {
  fs::path data = dir_ / "data";
  for (std::string_view name : {"workspace", "history", "settings", "session"}) {
    auto missing = store_read(data, name);
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_FALSE(*missing) << "no folder yet: " << name;
  }
  struct Case {
    std::string_view name, text;
  };
  for (auto [name, text] : {Case{"history", ""}, {"workspace", "not { json"},
                            {"settings", "\xEF\xBB\xBF{\"a\":\"\xC3\xA9\"}\r\n"}}) {
    ASSERT_TRUE(store_write(data, name, text)) << name;
    auto back = store_read(data, name);
    ASSERT_TRUE(back && *back) << name;
    EXPECT_EQ(**back, text) << name;
    EXPECT_EQ(mode_of(data / (std::string(name) + ".json")), 0600u) << name;
  }
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_FALSE(store_write(data, "cookies", "{}"));
  EXPECT_FALSE(fs::exists(data / "cookies.json"));
}

// Standard base64 with padding, as the page's btoa writes it.
std::string base64_of(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

TEST_F(Files, APackedStoreWriteStoresTheTextItHoldsOrNothing) {
  fs::path data = dir_ / "data";
  std::string text;
  while (text.size() < 3'000'000) text += R"({"id":"r1","name":"é "q" \ æ¥","items":[]},)";
  // Pieces made side by side, as the native answers are; the page's stream is one piece.
  for (std::size_t chunk : {std::size_t{1} << 20, std::size_t{4} << 20}) {
    ASSERT_TRUE(store_write_packed(data, "workspace", base64_of(deflate_raw(text, chunk))));
    auto back = store_read(data, "workspace");
    ASSERT_TRUE(back && *back);
    EXPECT_TRUE(**back == text) << chunk;
  }
  // Stretches compressed each on its own and handed over one after another, as the page does
  // with the stretches of the workspace it compressed for an earlier write.
  ASSERT_TRUE(store_write_packed(data, "workspace", base64_of(deflate_raw("{\"a\":") + deflate_raw(text) + deflate_raw("") + deflate_raw("1}"))));
  EXPECT_TRUE(*store_read(data, "workspace") == std::optional<std::string>("{\"a\":" + text + "1}"));
  ASSERT_TRUE(store_write_packed(data, "history", base64_of(deflate_raw(""))));
  EXPECT_EQ(*store_read(data, "history"), std::optional<std::string>(""));

  std::string packed = deflate_raw("kept? no");
  struct Case {
    std::string_view name;
    std::string packed, error;
  };
  for (const Case& c : {
           Case{"cookies", base64_of(packed), "Unknown store: cookies"},
           Case{"history", "not base64!", "Invalid data: "},
           Case{"history", base64_of(packed.substr(0, packed.size() - 1)), "Invalid data: the data is not complete raw DEFLATE"},
           Case{"history", base64_of(packed + "x"), "Invalid data: the data is not complete raw DEFLATE"},
           Case{"history", base64_of(deflate_raw("caf\xE9")), "Invalid data: the text is not valid UTF-8"},
       }) {
    auto written = store_write_packed(data, c.name, c.packed);
    ASSERT_FALSE(written) << c.packed;
    EXPECT_TRUE(written.error().starts_with(c.error)) << written.error();
  }
  EXPECT_EQ(*store_read(data, "history"), std::optional<std::string>("")) << "a refused write leaves the store alone";
  EXPECT_FALSE(fs::exists(data / "cookies.json"));
}

TEST_F(Files, UnreadableStoresAreErrorsNotAbsent) {
  fs::path bad = dir_ / "workspace.json";
  put(bad, "{\"a\":\"\xFF\"}");
  auto r = store_read(dir_, "workspace");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Could not read " + bad.string() +
                           ": stream did not contain valid UTF-8 (invalid byte at offset 6)");

  fs::create_directories(dir_ / "history.json");
  r = store_read(dir_, "history");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Could not read " + (dir_ / "history.json").string() +
                           ": Is a directory (21)");
}

TEST_F(Files, AWriteRecreatesADeletedDataFolderAndOverwritesALeftoverTemporaryFile) {
  fs::path data = dir_ / "data";
  ASSERT_TRUE(store_write(data, "session", "one"));
  fs::remove_all(data);
  ASSERT_TRUE(store_write(data, "session", "two"));
  EXPECT_EQ(mode_of(data), 0700u);

  // Files at the name the temporary file once had, or at a name a killed write took, are
  // another writer's business (or the start's clean-up): a write neither reuses nor removes them.
  const std::string leftover = "session.json.999999-3-0123abcd.tmp";
  for (const std::string& name : {std::string("session.tmp"), leftover})
    put(data / name, "a much longer leftover of an earlier failed write");
  ASSERT_TRUE(store_write(data, "session", "three"));
  EXPECT_EQ(read_file(data / "session.json"), "three");
  EXPECT_EQ(names_in(data), (std::set<std::string>{"session.json", "session.tmp", leftover}));
  EXPECT_EQ(mode_of(data / "session.json"), 0600u);
}

TEST_F(Files, FailuresNameTheirPathAndLeaveTheTargetAlone) {
  // The parent is a file.
  put(dir_ / "blocker", "x");
  auto s = write_file_atomically(dir_ / "blocker" / "sub" / "a.json", "data");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "Could not create " + (dir_ / "blocker").string() + ": Not a directory (20)");

  // The temporary file cannot be made: its name is too long, though the target's is not.
  fs::path target = dir_ / (std::string(253, 'n') + ".j");
  put(target, "old");
  s = write_file_atomically(target, "new");
  ASSERT_FALSE(s);
  EXPECT_TRUE(is_temporary_write_error(s.error(), target, "File name too long (36)")) << s.error();
  EXPECT_EQ(read_file(target), "old");

  // The rename fails: a non-empty folder is the target. The temporary file goes too.
  fs::path folder = dir_ / "folder.json";
  fs::create_directories(folder / "inside");
  s = write_file_atomically(folder, "new contents");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "Could not save " + folder.string() + ": Is a directory (21)");
  EXPECT_TRUE(fs::is_directory(folder / "inside"));
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{"blocker", target.filename().string(), "folder.json"}));
}

// Whatever stands at a name a temporary file once had (a folder made by hand or by a tool, a
// link planted in a folder others may write to) neither stops saving nor is followed or removed.
TEST_F(Files, WhatStandsAtAnOldTemporaryNameIsNeitherUsedNorRemoved) {
  fs::path data = dir_ / "data";
  ASSERT_TRUE(store_write(data, "workspace", "old"));
  fs::create_directories(data / "workspace.tmp" / "inside");
  put(data / "workspace.tmp" / "note", "kept");
  put(dir_ / "victim", "precious");
  fs::create_symlink(dir_ / "victim", data / "session.tmp");
  fs::create_symlink(dir_ / "created", data / "history.tmp");
  for (std::string_view text : {"first", "second"}) {
    for (std::string_view store : {"workspace", "session", "history"}) {
      ASSERT_TRUE(store_write(data, store, text)) << store;
      fs::path file = data / (std::string(store) + ".json");
      EXPECT_EQ(read_file(file), text);
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
      EXPECT_EQ(mode_of(file), 0600u);
    }
  }
  EXPECT_EQ(names_in(data), (std::set<std::string>{"workspace.json", "workspace.tmp", "session.json",
                                                   "session.tmp", "history.json", "history.tmp"}));
  EXPECT_EQ(read_file(data / "workspace.tmp" / "note"), "kept");
  EXPECT_EQ(read_file(dir_ / "victim"), "precious");
  EXPECT_FALSE(fs::exists(dir_ / "created"));
}

// A process id that no process has now: a child that has ended and been waited for.
pid_t ended_process() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

void set_modified(const fs::path& p, std::chrono::seconds ago) {
  timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= ago.count();
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

TEST_F(Files, LeftoverTemporaryFilesOfEndedWritesAreRemovedAndNothingElse) {
  fs::path data = dir_ / "data";
  fs::create_directories(data);
  std::string gone = std::to_string(ended_process());
  std::string running = std::to_string(::getppid());
  using namespace std::chrono_literals;
  struct Case {
    std::string name;
    std::chrono::seconds age;
    bool removed;
  };
  const Case cases[] = {
      {"workspace.json." + gone + "-0-0123abcd.tmp", 3600s, true},
      {"cookies.json." + gone + "-17-ffffffff.tmp", 601s, true},
      // Written to a moment ago: maybe the write in progress of an instance whose process id
      // means nothing here.
      {"session.json." + gone + "-2-0123abcd.tmp", 30s, false},
      // A write of a process still running, maybe another instance of the program.
      {"workspace.json." + std::string(running) + "-3-0123abcd.tmp", 3600s, false},
      // Names that are not ours: the user's, or the name the temporary file once had.
      {"workspace.json." + gone + "-3.tmp", 3600s, false},
      {"workspace.json." + gone + "-x-0123abcd.tmp", 3600s, false},
      {"workspace.json." + gone + "-3-0123ABCD.tmp", 3600s, false},
      {"workspace.json." + gone + "-3-0123abcd.tmp.json", 3600s, false},
      {"." + gone + "-3-0123abcd.tmp", 3600s, false},
      {"notes.tmp", 3600s, false},
      {"session.tmp", 3600s, false},
      {"session.json", 3600s, false},
  };
  for (const Case& c : cases) {
    put(data / c.name, "partial");
    set_modified(data / c.name, c.age);
  }
  // Only files: a folder or a link under such a name is left as it is.
  const std::string folder = "history.json." + gone + "-5-0123abcd.tmp";
  const std::string link = "history.json." + gone + "-6-0123abcd.tmp";
  fs::create_directories(data / folder / "inside");
  fs::create_symlink(data / "session.json", data / link);
  set_modified(data / folder, 3600s);
  set_modified(data / link, 3600s);

  remove_leftover_temporary_files(data);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(data / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::is_directory(data / folder / "inside"));
  EXPECT_TRUE(fs::is_symlink(data / link));
  // A folder that does not exist is no error.
  remove_leftover_temporary_files(dir_ / "absent");
}

TEST_F(Files, AKilledWriteLeavesAFileALaterStartRemoves) {
  fs::path data = dir_ / "data";
  ASSERT_TRUE(store_write(data, "workspace", "old"));
  pid_t pid = ::fork();
  if (pid == 0) {
    // Large writes, one after another, until killed (a bound, should the kill never come).
    std::string text(8 << 20, 'x');
    for (int i = 0; i < 2000; ++i) (void)store_write(data, "workspace", text);
    ::_exit(0);
  }
  ASSERT_GT(pid, 0);
  auto leftovers = [&] {
    std::set<std::string> found;
    for (const std::string& name : names_in(data))
      if (is_own_temporary_name(data / "workspace.json", name, pid)) found.insert(name);
    return found;
  };
  // Stopped while its temporary file is there, then killed.
  bool caught = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!caught && std::chrono::steady_clock::now() < deadline) {
    if (leftovers().empty()) {
      std::this_thread::yield();
      continue;
    }
    ::kill(pid, SIGSTOP);
    int stopped = 0;
    ::waitpid(pid, &stopped, WUNTRACED);
    caught = !leftovers().empty();
    if (!caught) ::kill(pid, SIGCONT);
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(caught) << "the child was never caught with its temporary file";
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_FALSE(leftovers().empty());

  // Kept while it might be a write in progress, removed once it is old.
  remove_leftover_temporary_files(data);
  EXPECT_FALSE(leftovers().empty());
  remove_leftover_temporary_files(data, std::chrono::seconds(0));
  EXPECT_TRUE(leftovers().empty());
  EXPECT_EQ(names_in(data), (std::set<std::string>{"workspace.json"}));
}

// A full disk: the write fails part way. The old file stays whole, and no partial temporary
// file is left to take the space the next write needs.
TEST_F(Files, AWriteThatRunsOutOfSpaceLeavesTheOldFileAndNoTemporaryFile) {
  fs::path data = dir_ / "data";
  ASSERT_TRUE(store_write(data, "session", "old session"));
  fs::path exported = dir_ / "export.json";
  put(exported, "old export");
  const std::string big(1 << 20, 'x');
  const auto full_disk = [] { limit_file_size(64 << 10); };

  std::string error = in_limited_child(full_disk, [&] { return store_write(data, "session", big); });
  EXPECT_TRUE(is_temporary_write_error(error, data / "session.json", "File too large (27)")) << error;
  EXPECT_EQ(in_limited_child(full_disk, [&] { return write_file(exported.string(), big, {}); }),
            "Could not write " + exported.string() + ": File too large (27)");

  // Compared whole, not printed: a half-written file holds a megabyte.
  EXPECT_TRUE(read_file(data / "session.json") == "old session");
  EXPECT_TRUE(read_file(exported) == "old export") << read_file(exported).size() << " bytes";
  EXPECT_EQ(names_in(data), (std::set<std::string>{"session.json"}));
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{"data", "export.json"}));
  ASSERT_TRUE(store_write(data, "history", "[]")) << "other stores can still be written";
}

// A file over the size limit is refused from its size alone: reading it would exhaust memory
// (1 TiB here, sparse). A FIFO is refused rather than waited on.
TEST_F(Files, FilesTooLargeOrNotRegularAreRefusedBeforeReading) {
  sparse_file(dir_ / "huge.csv", off_t{1} << 40);
  sparse_file(dir_ / "workspace.json", off_t{1} << 40);
  sparse_file(dir_ / "just-over.csv", (off_t{512} << 20) + 1);
  ASSERT_EQ(::mkfifo((dir_ / "fifo.csv").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir_ / "session.json").c_str(), 0600), 0);
  const std::string too_large = "the file is larger than 512 MiB";
  for (auto [name, reason] : {std::pair{"huge.csv", too_large},
                              {"just-over.csv", too_large},
                              {"fifo.csv", std::string("not a regular file")}}) {
    fs::path p = dir_ / name;
    auto text = without_hanging(p, [&] { return read_text_file(p.string()); });
    ASSERT_FALSE(text) << name;
    EXPECT_EQ(text.error(), "Could not read " + p.string() + ": " + reason);
  }
  for (auto [store, reason] : {std::pair{"workspace", too_large},
                               {"session", std::string("not a regular file")}}) {
    fs::path p = dir_ / (std::string(store) + ".json");
    auto text = without_hanging(p, [&] { return store_read(dir_, store); });
    ASSERT_FALSE(text) << store;
    EXPECT_EQ(text.error(), "Could not read " + p.string() + ": " + reason);
  }
}

// Memory can run out below the size limit too; that is an error, not the end of the program.
TEST_F(Files, ReadingWithoutEnoughMemoryIsAnError) {
  fs::path p = dir_ / "big.csv";
  sparse_file(p, off_t{256} << 20);
  std::string error = in_limited_child(
      [] {
        // Room for what the process has mapped already, and less than the file.
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        rlim_t bytes = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + (64 << 20);
        rlimit r{bytes, bytes};
        ::setrlimit(RLIMIT_AS, &r);
      },
      [&]() -> Status {
        auto text = read_text_file(p.string());
        if (!text) return std::unexpected(text.error());
        return {};
      });
  EXPECT_EQ(error, "Could not read " + p.string() + ": Cannot allocate memory (12)");
}

// The system ends a path at its first NUL: "a\0b.txt" would name "a".
TEST_F(Files, PathsWithANulCharacterAreRefused) {
  put(dir_ / "hostname", "not to be read");
  const std::string read_path = (dir_ / "hostname").string() + std::string("\0.json", 6);
  auto text = read_text_file(read_path);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "Could not read " + read_path + ": the path contains a NUL character");

  const std::string write_path = (dir_ / "a").string() + std::string("\0b.txt", 6);
  Status s = write_file(write_path, "x", std::nullopt);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "Could not write " + write_path + ": the path contains a NUL character");
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{"hostname"}));
}

TEST_F(Files, WriteFileKeepsTheModeOfTheFileAndTheLinksToIt) {
  fs::path shared = dir_ / "shared.csv";
  put(shared, "old");
  ASSERT_EQ(::chmod(shared.c_str(), 0640), 0);
  ASSERT_TRUE(write_file(shared.string(), "new", std::nullopt));
  EXPECT_EQ(read_file(shared), "new");
  EXPECT_EQ(mode_of(shared), 0640u);

  const mode_t umask_now = ::umask(0);
  ::umask(umask_now);
  fs::path fresh = dir_ / "fresh.csv";
  ASSERT_TRUE(write_file(fresh.string(), "made", std::nullopt));
  EXPECT_EQ(mode_of(fresh), 0666u & ~umask_now) << "an export is the user's, not private";

  fs::path link = dir_ / "link.csv";
  fs::create_symlink(shared, link);
  ASSERT_TRUE(write_file(link.string(), "through the link", std::nullopt));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(shared), "through the link");
  EXPECT_EQ(mode_of(shared), 0640u);
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{"shared.csv", "fresh.csv", "link.csv"}));

  fs::path fifo = dir_ / "fifo.csv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Status s = without_hanging(fifo, [&] { return write_file(fifo.string(), "x", std::nullopt); });
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "Could not write " + fifo.string() + ": not a regular file");
  EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
}

TEST_F(Files, WritersOfOneTargetNeverMixTheirBytes) {
  fs::path target = dir_ / "cookies.json";
  constexpr int kThreads = 8, kRounds = 40;
  std::vector<std::string> payloads;
  for (int t = 0; t < kThreads; ++t) payloads.push_back(std::string(20000 + t * 1000, 'a' + t));
  std::atomic<int> failures = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i)
        if (!write_file_atomically(target, payloads[t])) ++failures;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  std::string final_text = read_file(target);
  EXPECT_NE(std::find(payloads.begin(), payloads.end(), final_text), payloads.end())
      << "the file holds a mix of writers: " << final_text.size() << " bytes";
}

// Two instances of the program on one data folder: two processes save the same store again and
// again while a third's saves all fail (its disk is full), and a reader watches the file. No
// save of the two fails, no write removes another's file, every read finds one whole document,
// and nothing but the store is left.
TEST_F(Files, TwoProcessesSavingOneStoreNeverBreakEachOther) {
  fs::path data = dir_ / "data";
  ASSERT_TRUE(store_write(data, "workspace", "{\"writer\":0,\"n\":0}"));
  constexpr int kSaves = 150;
  // A whole document names its writer and its number and ends with a closing brace after the
  // padding, so a torn or mixed file tells itself apart.
  auto document = [](int writer, int n) {
    return "{\"writer\":" + std::to_string(writer) + ",\"n\":" + std::to_string(n) + ",\"pad\":\"" +
           std::string(20000 + 7919 * ((n * 13 + writer) % 11), static_cast<char>('a' + writer)) + "\"}";
  };
  auto whole = [&](const std::string& text) {
    if (text == "{\"writer\":0,\"n\":0}") return true;
    int writer = 0, n = 0;
    if (std::sscanf(text.c_str(), "{\"writer\":%d,\"n\":%d,", &writer, &n) != 2) return false;
    return (writer == 1 || writer == 2) && n >= 0 && n < kSaves && text == document(writer, n);
  };
  // A child that saves and answers, through its exit status, how many saves failed.
  auto writer = [&](int who, std::function<void()> limit) {
    pid_t pid = ::fork();
    if (pid == 0) {
      limit();
      int failed = 0;
      for (int n = 0; n < kSaves; ++n)
        if (!store_write(data, "workspace", document(who, n))) ++failed;
      ::_exit(std::min(failed, 200));
    }
    return pid;
  };
  pid_t first = writer(1, [] {}), second = writer(2, [] {});
  pid_t full = writer(3, [] { limit_file_size(4 << 10); });
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  ASSERT_GT(full, 0);
  // Reads the store until every writer has ended (each ends after its bounded saves).
  std::map<pid_t, int> status;
  int reads = 0, torn = 0;
  while (status.size() < 3) {
    auto text = store_read(data, "workspace");
    ++reads;
    if (!text || !*text || !whole(**text)) ++torn;
    for (pid_t pid : {first, second, full}) {
      int st = 0;
      if (!status.contains(pid) && ::waitpid(pid, &st, WNOHANG) == pid) status[pid] = st;
    }
  }
  for (pid_t pid : {first, second}) {
    ASSERT_TRUE(WIFEXITED(status[pid])) << status[pid];
    EXPECT_EQ(WEXITSTATUS(status[pid]), 0) << "saves that failed in writer " << pid;
  }
  ASSERT_TRUE(WIFEXITED(status[full]));
  EXPECT_EQ(WEXITSTATUS(status[full]), kSaves) << "the full disk's writes all fail";
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  std::string last = read_file(data / "workspace.json");
  EXPECT_TRUE(last == document(1, kSaves - 1) || last == document(2, kSaves - 1))
      << "the last rename wins whole: " << last.substr(0, 40);
  EXPECT_EQ(names_in(data), (std::set<std::string>{"workspace.json"}));
}

TEST_F(Files, WriteFileChoosesTextThenBase64ThenNothing) {
  fs::path file = dir_ / "out.bin";
  struct Case {
    std::optional<std::string> text, base64;
    std::optional<std::string> want;  // file contents, or nothing when the call must fail
    std::string error;
  };
  const std::vector<Case> cases = {
      {"hello", "!!not base64!!", "hello", ""},
      {"", "aGVsbG8=", "", ""},
      {std::nullopt, std::nullopt, "", ""},
      {std::nullopt, "", "", ""},
      {std::nullopt, "AAEC/w==", std::string("\x00\x01\x02\xff", 4), ""},
      {std::nullopt, "QUJDREV", std::nullopt, "Invalid data: Invalid padding."},
      {std::nullopt, "QUJD\nREVG", std::nullopt, "Invalid data: Invalid symbol 10, offset 4."},
  };
  for (const Case& c : cases) {
    put(file, "previous, longer contents");
    Status s = write_file(file.string(), c.text, c.base64);
    if (c.want) {
      ASSERT_TRUE(s) << s.error();
      EXPECT_EQ(read_file(file), *c.want) << c.base64.value_or("(none)");
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error(), c.error);
      EXPECT_EQ(read_file(file), "previous, longer contents") << "a failed decode touched the file";
    }
  }

  fs::path nowhere = dir_ / "missing" / "out.txt";
  Status s = write_file(nowhere.string(), "x", std::nullopt);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "Could not write " + nowhere.string() + ": No such file or directory (2)");
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST_F(Files, ReadTextFileReturnsTheBytesAsStored) {
  for (const std::string& bytes : {std::string(""), std::string("\xEF\xBB\xBFname,value\r\na,1\r\n"),
                                   std::string("caf\xC3\xA9 \xF0\x9F\x98\x80")}) {
    put(dir_ / "in.csv", bytes);
    auto text = read_text_file((dir_ / "in.csv").string());
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, bytes);
  }
  put(dir_ / "utf16.txt", std::string("\xFF\xFEh\0i\0", 6));
  auto text = read_text_file((dir_ / "utf16.txt").string());
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "Could not read " + (dir_ / "utf16.txt").string() +
                              ": stream did not contain valid UTF-8 (invalid byte at offset 0)");
  text = read_text_file((dir_ / "none.txt").string());
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(),
            "Could not read " + (dir_ / "none.txt").string() + ": No such file or directory (2)");
}

TEST_F(Files, ReadFileBytesGivesAnyBytesAndFailsAsReadTextFile) {
  // UTF-16 with its byte order mark, invalid UTF-8 and a NUL come back as stored.
  for (const std::string& bytes :
       {std::string(""), std::string("\xFF\xFEh\0i\0", 6), std::string("\xFE\xFF\0h", 4),
        std::string("caf\xE9\x80", 5)}) {
    put(dir_ / "in.bin", bytes);
    auto read = read_file_bytes((dir_ / "in.bin").string());
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, bytes);
  }
  for (const fs::path& bad : {dir_ / "none.txt", dir_}) {
    auto failed = read_file_bytes(bad.string());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), read_text_file(bad.string()).error());
  }
}

TEST(Base64, DecodesOnlyCanonicalText) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> bytes;
    std::string_view error;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"", "", ""},
           {"Zg==", "f", ""},
           {"Zm8=", "fo", ""},
           {"Zm9v", "foo", ""},
           {"Zm9vYmFy", "foobar", ""},
           {"+/+/", "\xfb\xff\xbf", ""},
           {"Zg", std::nullopt, "Invalid padding."},
           {"Zg=", std::nullopt, "Invalid padding."},
           {"Zm9v=", std::nullopt, "Invalid padding."},
           {"Zm9vYg===", std::nullopt, "Invalid symbol 61, offset 6."},
           {"Z", std::nullopt, "Invalid input length."},
           {"Zm9vY", std::nullopt, "Invalid input length."},
           {"Zh==", std::nullopt, "Invalid last symbol 104, offset 1."},
           {"Zm9=", std::nullopt, "Invalid last symbol 57, offset 2."},
           {"Zm9v Yg==", std::nullopt, "Invalid symbol 32, offset 4."},
           {"Zm-v", std::nullopt, "Invalid symbol 45, offset 2."},
           {"Zm_v", std::nullopt, "Invalid symbol 95, offset 2."},
           {"Zg==Zg==", std::nullopt, "Invalid symbol 61, offset 2."},
       }) {
    auto out = decode_base64_strict(c.text);
    if (c.bytes) {
      ASSERT_TRUE(out) << '"' << c.text << "\": " << out.error();
      EXPECT_EQ(std::string(out->begin(), out->end()), *c.bytes) << c.text;
    } else {
      ASSERT_FALSE(out) << '"' << c.text << '"';
      EXPECT_EQ(out.error(), c.error) << c.text;
    }
  }
}

TEST(SplitUtf8, PartsJoinBackAndNoneStartsInsideACharacter) {
  // Characters of one to four bytes, and bytes that are no UTF-8 at all: a stray continuation
  // byte, a cut-short sequence, an impossible lead byte.
  std::string mixed;
  for (int i = 0; i < 5000; ++i) mixed += i % 7 == 0 ? "\x80\xE6\x97\xFF" : "a\u00e9\u65e5\U0001F600";
  struct Case {
    const char* name;
    std::string text;
    std::size_t count;
    std::optional<std::size_t> parts;  // nothing: at most `count`, about as many
  };
  const Case cases[] = {
      {"empty", "", 4, 0},
      {"shorter than the count", "ab", 8, 2},
      {"one part", mixed, 1, 1},
      {"no count is one part", mixed, 0, 1},
      {"even", std::string(1000, 'x'), 4, 4},
      {"mixed", mixed, 8, std::nullopt},
      {"mixed, many parts", mixed, 333, std::nullopt},
      {"only continuation bytes after the first", "a" + std::string(100, '\x80'), 10, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string_view> parts = split_utf8(c.text, c.count);
    if (c.parts) {
      EXPECT_EQ(parts.size(), *c.parts);
    } else {
      EXPECT_TRUE(parts.size() <= c.count && parts.size() + 4 >= c.count) << parts.size();
    }
    std::string joined;
    for (std::string_view part : parts) {
      EXPECT_FALSE(part.empty());
      if (!joined.empty()) {
        EXPECT_NE(static_cast<unsigned char>(part.front()) & 0xC0, 0x80) << "a part starts inside a character";
      }
      // Each part is where it was in the whole, so the parts decode as the whole does.
      EXPECT_EQ(part.data(), c.text.data() + joined.size());
      joined += part;
    }
    EXPECT_TRUE(joined == c.text);
    if (parts.size() > 1) {
      EXPECT_LE(parts.front().size(), c.text.size() / c.count + 4) << "about equal parts";
    }
  }
}

TEST(ClipText, KeepsTheFirstCharactersWithoutSplittingOne) {
  const std::string e_acute = "\xC3\xA9", emoji = "\xF0\x9F\x98\x80", ellipsis = "\xE2\x80\xA6";
  struct Case {
    std::string text;
    std::size_t max;
    std::string want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"", 3, ""},
           {"abc", 3, "abc"},
           {"abcd", 3, "abc" + ellipsis},
           {e_acute + e_acute + e_acute, 3, e_acute + e_acute + e_acute},
           {e_acute + emoji + "xy", 2, e_acute + emoji + ellipsis},
           {"\xFF\xFE\xFDz", 2, "\xFF\xFE" + ellipsis},
           {"ab\xE2\x80", 3, "ab\xE2" + ellipsis},
       })
    EXPECT_EQ(clip_text(c.text, c.max), c.want) << c.text << " to " << c.max;

  const std::string ten_megabytes(10 << 20, 'n');
  EXPECT_EQ(clip_text(ten_megabytes), std::string(kEchoedChars, 'n') + ellipsis);
  auto unknown = store_path("/data", ten_megabytes);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Unknown store: " + std::string(kEchoedChars, 'n') + ellipsis);
}

TEST(AppInfo, EightTextsInOrderThenTheNotices) {
  ApplicationContext ctx = build_generated_context(embedded_web_assets());
  fs::path dir = "/home/j\xC3\xBCrgen/.local/share/com.kestrov.zembra";
  OrderedJson info = app_info(ctx, dir, {});
  std::vector<std::string> keys;
  for (const auto& [k, v] : info.items()) {
    keys.push_back(k);
    if (k != "notices") {
      EXPECT_TRUE(v.is_string()) << k;
    }
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "version", "build", "commitDate", "target",
                                            "shellVersion", "copyright", "dataDir", "notices"}));
  EXPECT_EQ(info["name"], "Zembra");
  EXPECT_EQ(info["version"], "0.1.16");
  std::string build = info["build"], date = info["commitDate"], shell = info["shellVersion"];
  EXPECT_EQ(build.size(), 7u);
  EXPECT_EQ(build.find_first_not_of("0123456789abcdef"), std::string::npos) << build;
  EXPECT_EQ(date.size(), 10u);
  EXPECT_EQ(std::count(shell.begin(), shell.end(), '.'), 2) << shell;
  EXPECT_EQ(info["dataDir"], dir.string()) << "non-ASCII folder names pass unchanged";
  EXPECT_EQ(info["notices"], OrderedJson::array()) << "no notices: an empty array";
  EXPECT_EQ(info.dump(), app_info(ctx, dir, {}).dump());
  EXPECT_EQ(app_info(ctx, "/home/\xFFx", {})["dataDir"], "/home/\xEF\xBF\xBDx");

  const std::vector<std::string> notices = {"first", "second in /home/\xFFx"};
  EXPECT_EQ(app_info(ctx, dir, notices)["notices"],
            OrderedJson::array({"first", "second in /home/\xEF\xBF\xBDx"}));
}

}  // namespace
}  // namespace zembra
