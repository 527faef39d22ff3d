/*
 * Exercises loading, saving and clearing a cookie jar kept as JSON in cookies.json, with each test
 * working in its own temporary folder and with a fixed clock. Jars are filled either by storing
 * Set-Cookie lines or by loading text put on disk, and are then checked through the record list,
 * the Cookie header built for a request, and the exact bytes of the file. The tests on unreadable
 * input also check the notice handed back with the jar and whether the original file stays in
 * place. The last tests pass their own writer to the jar or save from several threads, to check
 * when a write happens and that saves of one jar take turns.
 */
#include "cookies/cookie_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "lib/files.hpp"
#include "support/servers.hpp"

namespace zembra::cookies {
namespace {

namespace chr = std::chrono;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Noon UTC on 15 June 2030. Expiry times in the tests are chosen around this instant, so results
// don't depend on the real date.
constexpr chr::sys_seconds kNow = chr::sys_days(chr::year(2030) / 6 / 15) + chr::hours(12);
const CookieJar::Clock kAtNow = [] { return kNow; };

using testing::read_file;

// The temporary stream is closed at the end of the statement, so the bytes are on disk before the
// caller goes on to load them. Binary mode keeps line feeds and invalid UTF-8 exactly as given.
void put(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

// Gives each test an empty folder of its own. The process id separates test processes running side
// by side, and the serial number separates tests within one process.
class CookieFile : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> serial{0};
    dir_ = fs::temp_directory_path() /
           ("zembra-cookies-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    // An earlier process with the same id may have ended before TearDown, so leftovers are removed
    // before the folder is made.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Load and save take the folder, not the file, so this name has to match the one they use inside
  // it.
  fs::path file() const { return dir_ / "cookies.json"; }

  fs::path dir_;
};

// The jar that tests/fixtures/cookies/cookies.json was written from.
std::shared_ptr<CookieJar> sample_jar() {
  // Six lines are stored but five cookies remain, because Max-Age=0 makes "gone" expire at once.
  // Four of the five have an expiry; "session" has none. Lines without a Path attribute take
  // theirs from the request path, so "theme" and "pref" from /app/x get /app. For "pref", Max-Age
  // wins over the Expires date in 1970, which would otherwise have removed it.
  auto jar = std::make_shared<CookieJar>(kAtNow);
  const std::pair<std::string_view, std::string_view> lines[] = {
      {"/app/x", "sid=abc123; Path=/; Secure; HttpOnly; SameSite=Lax; Max-Age=3600"},
      {"/app/x", "theme=dark; Expires=Fri, 01 Jan 2038 00:00:00 GMT"},
      {"/app/x",
       "pref=a=b; Domain=.Example.com; Max-Age=31536000; Expires=Thu, 01 Jan 1970 00:00:00 GMT; "
       "Partitioned; Secure"},
      {"/", "session=1"},
      {"/", "gone=1; Max-Age=0"},
      {"/", "Upper=1; Max-Age=60"},
  };
  for (auto [path, line] : lines) jar->store_from_response("www.example.com", true, path, line);
  return jar;
}

// Checks the writer and the reader apart: first a jar built in memory must produce the stored
// bytes, then a jar loaded from those bytes must produce them again.
TEST_F(CookieFile, OurFileLoadedAndSavedAgainIsByteIdentical) {
  const fs::path golden = fs::path(ZEMBRA_COOKIE_FIXTURES) / "cookies.json";
  const std::string want = read_file(golden);
  // Stops here if the fixture has no content, since the comparisons below would then say nothing
  // about the format.
  ASSERT_FALSE(want.empty()) << golden;

  auto jar = sample_jar();
  ASSERT_TRUE(save_cookie_jar(dir_, *jar));
  EXPECT_EQ(read_file(file()), want) << "the jar no longer writes the format of " << golden;

  fs::path again = dir_ / "again";
  fs::create_directories(again);
  // The fixture is copied because saving writes into the folder it is given, and the source tree
  // must stay unchanged.
  fs::copy_file(golden, again / "cookies.json");
  auto loaded = load_cookie_jar(again, kAtNow).jar;
  EXPECT_EQ(loaded->snapshot().size(), 4u);
  ASSERT_TRUE(save_cookie_jar(again, *loaded));
  EXPECT_EQ(read_file(again / "cookies.json"), want);
  // Longer paths come first, so the two /app cookies precede the two at /. Cookies with equal path
  // length keep the order in which they were stored, which therefore has to survive the file.
  EXPECT_EQ(loaded->cookie_header_for("www.example.com", true, "/app/y"),
            "theme=dark; pref=a=b; sid=abc123; Upper=1");
}

TEST_F(CookieFile, SessionCookiesAreListedButNeverSaved) {
  auto jar = sample_jar();
  std::vector<CookieRecord> listed = list_cookies(*jar);
  auto session = std::ranges::find(listed, "session", &CookieRecord::name);
  ASSERT_NE(session, listed.end());
  EXPECT_EQ(session->expires, std::nullopt);
  // The request is not secure and asks for /, so the Secure "sid" and the cookies under /app are
  // left out.
  EXPECT_EQ(jar->cookie_header_for("www.example.com", false, "/"), "session=1; Upper=1");

  ASSERT_TRUE(save_cookie_jar(dir_, *jar));
  EXPECT_EQ(read_file(file()).find("session"), std::string::npos);
  auto restarted = load_cookie_jar(dir_, kAtNow).jar;
  // Exactly one record is lost over the restart, the session cookie; the other four come back.
  EXPECT_EQ(list_cookies(*restarted).size(), listed.size() - 1);
  EXPECT_EQ(restarted->cookie_header_for("www.example.com", false, "/"), "Upper=1");
}

// Lifetimes would grow at every restart if Max-Age were counted again from the load.
TEST_F(CookieFile, ExpiryComesFromTheStoredInstantNotFromMaxAge) {
  // Both entries carry a Max-Age of one year, so both would be alive if it were counted from the
  // load. Their stored instants are 30 seconds after kNow and exactly kNow; the second shows that
  // a cookie is already expired at its expiry instant.
  put(file(), R"([
  {
    "raw_cookie": "keep=1; Max-Age=31536000",
    "path": ["/", false],
    "domain": {"HostOnly": "example.com"},
    "expires": {"AtUtc": "2030-06-15T12:00:30Z"}
  },
  {
    "raw_cookie": "old=1; Max-Age=31536000",
    "path": ["/", false],
    "domain": {"HostOnly": "example.com"},
    "expires": {"AtUtc": "2030-06-15T12:00:00Z"}
  }
])");
  auto jar = load_cookie_jar(dir_, kAtNow).jar;
  std::vector<CookieRecord> listed = list_cookies(*jar);
  ASSERT_EQ(listed.size(), 1u) << "a cookie whose stored expiry has passed is dropped";
  EXPECT_EQ(listed[0].name, "keep");
  EXPECT_EQ(listed[0].expires, (kNow + 30s).time_since_epoch().count());

  ASSERT_TRUE(save_cookie_jar(dir_, *jar));
  std::string saved = read_file(file());
  // Saving keeps the raw text and the stored instant side by side, without adjusting either to the
  // other.
  EXPECT_NE(saved.find(R"("raw_cookie": "keep=1; Max-Age=31536000")"), std::string::npos) << saved;
  EXPECT_NE(saved.find(R"("AtUtc": "2030-06-15T12:00:30Z")"), std::string::npos) << saved;
}

// Covers forms that the jar's own saves of the sample don't need: domains given as "NotPresent" or
// "Empty", and an entry marked "SessionEnd". The text is laid out as the writer lays it out, so it
// can be compared byte for byte after a save.
TEST_F(CookieFile, EntriesOthersWriteAreReadAndKeptAsTheyAre) {
  const std::string text = R"([
  {
    "raw_cookie": "a=1; Path=/x",
    "path": [
      "/x",
      true
    ],
    "domain": "NotPresent",
    "expires": {
      "AtUtc": "2031-01-01T00:00:00Z"
    }
  },
  {
    "raw_cookie": "b=2",
    "path": [
      "/",
      false
    ],
    "domain": "Empty",
    "expires": {
      "AtUtc": "2031-01-01T00:00:00Z"
    }
  },
  {
    "raw_cookie": "s=3; Max-Age=100",
    "path": [
      "/",
      false
    ],
    "domain": {
      "Suffix": "example.com"
    },
    "expires": "SessionEnd"
  }
]
)";
  put(file(), text);
  auto jar = load_cookie_jar(dir_, kAtNow).jar;
  std::vector<CookieRecord> listed = list_cookies(*jar);
  ASSERT_EQ(listed.size(), 3u);
  // 1924992000 is 2031-01-01T00:00:00Z in seconds since 1970. Both "NotPresent" and "Empty" are
  // listed as an empty domain, although the file keeps them distinct.
  EXPECT_EQ(listed[0], (CookieRecord{"a", "1", "", "/x", false, false, 1924992000}));
  EXPECT_EQ(listed[1], (CookieRecord{"b", "2", "", "/", false, false, 1924992000}));
  // The expiry comes from "SessionEnd", not from the Max-Age=100 in the raw text, so the cookie is
  // loaded but counts as a session cookie.
  EXPECT_EQ(listed[2], (CookieRecord{"s", "3", "example.com", "/", false, false, std::nullopt}));
  EXPECT_EQ(jar->cookie_header_for("example.com", true, "/x"), "s=3")
      << "a cookie without a domain matches no request";

  ASSERT_TRUE(save_cookie_jar(dir_, *jar));
  std::string session_removed = text;
  // Cuts from the comma before the last entry to the end of the text, which removes the session
  // cookie; the closing bracket and line feed are added back in the comparison.
  session_removed.erase(session_removed.rfind(",\n  {"), std::string::npos);
  EXPECT_EQ(read_file(file()), session_removed + "\n]\n");
}

// The moment a damaged file is found, and the name its copy gets then: the web UI's stamp for
// the copies of its stores, new Date(at).toISOString() without "-", ":" and ".".
const chr::system_clock::time_point kFoundAt =
    chr::sys_days(chr::year(2025) / 3 / 14) + 10h + 15min + 2s + 123ms;
// The time 10:15:02.123 becomes 101502123, with the milliseconds following the seconds directly.
constexpr std::string_view kCopyName = "cookies.json.corrupt-20250314T101502123Z";

// The next save replaces cookies.json; what could not be read of it is kept first, and every
// good entry is loaded.
TEST_F(CookieFile, ADamagedFileIsCopiedAsideAndItsGoodEntriesKept) {
  const std::string good_entry =
      R"({"raw_cookie": "a=1", "path": ["/", false], "domain": {"HostOnly": "h.test"},)"
      R"( "expires": {"AtUtc": "2031-01-01T00:00:00Z"}})";
  // One damaged text, with the number of cookies that must still load and the reason expected
  // inside the brackets of the notice. Entries are numbered from 1 in that reason.
  struct Case {
    std::string_view why;
    std::string text;
    std::size_t kept;
    std::string problem;
  };
  // The byte offset in the UTF-8 case counts from 0: the bracket is 0, the quote 1 and the bad
  // byte 2. In the case of the impossible day the good entry stands on both sides of the bad one,
  // but both are the same cookie by name, domain and path, so one is kept.
  const Case cases[] = {
      {"not JSON", "[{", 0, "not JSON"},
      {"empty", "", 0, "not JSON"},
      {"an object", "{}", 0, "not a JSON array"},
      {"not UTF-8", "[\"\xff\"]", 0,
       "Could not read " + file().string() +
           ": stream did not contain valid UTF-8 (invalid byte at offset 2)"},
      {"an entry that is not an object", "[" + good_entry + ", 1]", 1,
       "entry 2: an entry is not an object"},
      {"a missing field", R"([{"raw_cookie": "a=1", "path": ["/", false], "domain": "Empty"}])", 0,
       "entry 1: missing field `expires`"},
      {"a raw_cookie without a name",
       R"([{"raw_cookie": "=1", "path": ["/", false], "domain": "Empty", "expires": "SessionEnd"}, )" +
           good_entry + "]",
       1, R"(entry 1: bad raw_cookie "=1")"},
      {"a raw_cookie with a control character",
       R"([{"raw_cookie": "a=\u0001", "path": ["/", false], "domain": "Empty",)"
       R"( "expires": "SessionEnd"}])",
       0, R"(entry 1: bad raw_cookie "a=\u0001")"},
      {"a path that is not a pair",
       R"([{"raw_cookie": "a=1", "path": "/", "domain": "Empty", "expires": "SessionEnd"}])", 0,
       R"(entry 1: bad path "/")"},
      {"an unknown domain kind",
       R"([{"raw_cookie": "a=1", "path": ["/", false], "domain": {"Host": "h.test"},)"
       R"( "expires": "SessionEnd"}])",
       0, R"(entry 1: bad domain {"Host":"h.test"})"},
      {"a time with a fraction",
       R"([{"raw_cookie": "a=1", "path": ["/", false], "domain": "Empty",)"
       R"( "expires": {"AtUtc": "2031-01-01T00:00:00.5Z"}}])",
       0, R"(entry 1: bad expires {"AtUtc":"2031-01-01T00:00:00.5Z"})"},
      {"a day that does not exist",
       "[" + good_entry +
           R"(, {"raw_cookie": "b=1", "path": ["/", false], "domain": "Empty",)"
           R"( "expires": {"AtUtc": "2031-02-30T00:00:00Z"}}, )" +
           good_entry + "]",
       1, R"(entry 2: bad expires {"AtUtc":"2031-02-30T00:00:00Z"})"},
      {"an unknown expiry",
       R"([{"raw_cookie": "a=1", "path": ["/", false], "domain": "Empty", "expires": "Never"}])", 0,
       R"(entry 1: bad expires "Never")"},
  };
  const fs::path copy = dir_ / kCopyName;
  for (const Case& c : cases) {
    // Each case uses the same kFoundAt and so the same copy name. Removing the old copy makes sure
    // the one checked below was made by this load.
    fs::remove(copy);
    put(file(), c.text);
    struct stat before {};
    // Taken after the file is written and before the load, so a changed inode can only come from
    // loading.
    ASSERT_EQ(::stat(file().c_str(), &before), 0);
    LoadedCookies loaded = load_cookie_jar(dir_, kAtNow, kFoundAt);
    EXPECT_EQ(loaded.jar->snapshot().size(), c.kept) << c.why;
    EXPECT_EQ(loaded.notice, "cookies.json could not be read whole (" + c.problem +
                                 "), so a copy was kept as " + copy.string())
        << c.why;
    EXPECT_EQ(read_file(copy), c.text) << c.why;
    struct stat kept {};
    ASSERT_EQ(::stat(copy.c_str(), &kept), 0) << c.why;
    // The copy holds cookie values, so only the owner may read or write it.
    EXPECT_EQ(kept.st_mode & 0777, 0600) << c.why;
    EXPECT_EQ(read_file(file()), c.text) << c.why;
    struct stat after {};
    ASSERT_EQ(::stat(file().c_str(), &after), 0);
    // Equal content alone would not reveal a file that was replaced by an identical one; a new
    // file renamed into place would have another inode.
    EXPECT_EQ(after.st_ino, before.st_ino) << c.why << ": the file was replaced by loading";
  }
  // The last file: a change is saved over it, and the copy stays.
  LoadedCookies loaded = load_cookie_jar(dir_, kAtNow, kFoundAt);
  // The last case loads no cookies, so this one is the only cookie in the saved file and in the
  // jar loaded afterwards.
  loaded.jar->store_from_response("h.test", false, "/", "b=2; Max-Age=60");
  ASSERT_TRUE(save_cookie_jar(dir_, *loaded.jar));
  EXPECT_EQ(read_file(copy), cases[std::size(cases) - 1].text);
  LoadedCookies again = load_cookie_jar(dir_, kAtNow, kFoundAt);
  // The save has replaced the damaged text with a valid array, so the next load has nothing to
  // report.
  EXPECT_EQ(again.notice, std::nullopt);
  EXPECT_EQ(list_cookies(*again.jar).size(), 1u);
}

TEST_F(CookieFile, GoodEntriesAroundABadOneAreLoadedInOrder) {
  put(file(), R"([
  {"raw_cookie": "a=1", "path": ["/", false], "domain": {"HostOnly": "h.test"},
   "expires": {"AtUtc": "2031-01-01T00:00:00Z"}},
  {"raw_cookie": "b=2", "path": ["/", false], "domain": {"Suffix": 7},
   "expires": {"AtUtc": "2031-01-01T00:00:00Z"}},
  {"raw_cookie": "c=3", "path": ["/", false], "domain": {"HostOnly": "h.test"},
   "expires": {"AtUtc": "2031-01-01T00:00:00Z"}}
])");
  LoadedCookies loaded = load_cookie_jar(dir_, kAtNow, kFoundAt);
  // The bad entry between them neither ends the loading nor changes the order of the two good
  // ones.
  EXPECT_EQ(loaded.jar->cookie_header_for("h.test", false, "/"), "a=1; c=3");
  ASSERT_TRUE(loaded.notice);
  EXPECT_TRUE(loaded.notice->starts_with(
      R"(cookies.json could not be read whole (entry 2: bad domain {"Suffix":7}))"))
      << *loaded.notice;
}

// Without a copy the file must stay: every save is refused until the next start.
TEST_F(CookieFile, AFileThatCannotBeCopiedAsideIsNeverReplaced) {
  // A way to make cookies.json unreadable, the reason expected in the notice, and the kind of file
  // that must still be there after a refused save.
  struct Case {
    std::string_view why;
    std::function<void()> make;
    std::string reason;
    fs::file_type type;
  };
  const Case cases[] = {
      {"larger than a file may be read",
       [&] {
         put(file(), "");
         // One byte over the limit: 512 shifted left by 20 is 536870912, and 1 is added. Resizing
         // leaves a hole, so hardly any disk space is used.
         fs::resize_file(file(), (std::uintmax_t{512} << 20) + 1);  // sparse
       },
       "the file is larger than 512 MiB", fs::file_type::regular},
      {"a folder", [&] { fs::create_directories(file() / "inside"); }, "Is a directory (21)",
       fs::file_type::directory},
  };
  for (const Case& c : cases) {
    // One case leaves a folder with something in it, which a plain remove would refuse to delete.
    fs::remove_all(file());
    c.make();
    LoadedCookies loaded = load_cookie_jar(dir_, kAtNow, kFoundAt);
    EXPECT_TRUE(loaded.jar->snapshot().empty()) << c.why;
    EXPECT_EQ(loaded.notice, "cookies.json could not be read whole (Could not read " +
                                 file().string() + ": " + c.reason +
                                 ") nor copied aside, so it is left untouched and cookie changes "
                                 "will not be saved until Zembra restarts")
        << c.why;

    // Adds a persistent cookie so that there is a real change to write; the refusal can't be
    // mistaken for a save with nothing to do.
    loaded.jar->store_from_response("h.test", false, "/", "a=1; Max-Age=60");
    Status saved = save_cookie_jar(dir_, *loaded.jar);
    ASSERT_FALSE(saved) << c.why;
    EXPECT_EQ(saved.error(),
              "Cookie changes are not saved until Zembra restarts: cookies.json could not be read "
              "whole nor copied aside");
    EXPECT_EQ(fs::status(file()).type(), c.type) << c.why;
    if (c.type == fs::file_type::regular) {
      EXPECT_EQ(fs::file_size(file()), (std::uintmax_t{512} << 20) + 1) << c.why;
    }
    // Counts the entries of the folder, so a partial copy or a temporary file left by the refused
    // save would fail the test.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1)
        << c.why << ": only cookies.json is there";
  }
}

TEST_F(CookieFile, AMissingFolderOrFileGivesAnEmptyJarAndNoNotice) {
  // The first folder does not exist and the second exists without a cookies.json. Both are
  // ordinary first starts, not damage.
  for (const fs::path& dir : {dir_ / "nowhere", dir_}) {
    LoadedCookies loaded = load_cookie_jar(dir, kAtNow, kFoundAt);
    EXPECT_TRUE(loaded.jar->snapshot().empty()) << dir;
    EXPECT_EQ(loaded.notice, std::nullopt) << dir;
  }
  // Loading must create nothing, neither the missing folder nor an empty file.
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(CookieFile, ClearedJarIsAnEmptyArrayAndALineFeed) {
  auto jar = sample_jar();
  ASSERT_TRUE(save_cookie_jar(dir_, *jar));
  // The jar is saved with cookies first, so the empty array has to replace existing content.
  clear_cookies(*jar);
  ASSERT_TRUE(save_cookie_jar(dir_, *jar));
  EXPECT_EQ(read_file(file()), "[]\n");
  EXPECT_TRUE(load_cookie_jar(dir_, kAtNow).jar->snapshot().empty());
}

TEST_F(CookieFile, TheFileIsPrivateEvenWhenItWasNot) {
  put(file(), "[]\n");
  // Sets the mode explicitly, so that the starting point doesn't depend on the umask of the test
  // run.
  ASSERT_EQ(::chmod(file().c_str(), 0644), 0);
  auto jar = sample_jar();
  ASSERT_TRUE(save_cookie_jar(dir_, *jar));
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  for (const auto& e : fs::directory_iterator(dir_))
    EXPECT_EQ(e.path().filename(), "cookies.json") << "nothing left beside the file";
}

TEST_F(CookieFile, AFailedSaveNamesThePathAndLeavesTheJarAlone) {
  // A regular file stands where the folder should be, so creating the folder fails with ENOTDIR,
  // which is 20 on Linux.
  fs::path not_a_folder = dir_ / "data";
  put(not_a_folder, "a file");
  auto jar = sample_jar();
  Status s = save_cookie_jar(not_a_folder, *jar);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "Could not create " + not_a_folder.string() + ": Not a directory (20)");
  // All five cookies remain, including the session cookie that no file could give back.
  EXPECT_EQ(list_cookies(*jar).size(), 5u);
}

// A send saves the jar whether or not it changed a cookie; only a change may cost a write.
TEST_F(CookieFile, ASaveWritesOnlyWhenTheCookiesDifferFromTheLastWrittenOnes) {
  auto jar = sample_jar();
  int writes = 0;
  bool fail_next = false;
  // Calls save_with with a writer that only counts its calls and can fail once on request. The jar
  // decides whether to call it, so the count shows which saves would reach the disk.
  auto save = [&] {
    return jar->save_with([&](const std::vector<StoredCookie>&) -> Status {
      ++writes;
      // The exchange reads and clears the flag in one go, so only one write fails and the retry
      // succeeds.
      if (std::exchange(fail_next, false)) return std::unexpected(std::string("disk full"));
      return {};
    });
  };
  // An action on the jar, followed by the total number of writer calls expected after the next
  // save. The totals run on from step to step, so the order of the steps matters.
  struct Step {
    const char* what;
    std::function<void()> before;
    int writes_after;
  };
  const std::vector<Step> steps = {
      {"the first save writes", [] {}, 1},
      {"an unchanged jar writes nothing", [] {}, 1},
      {"a new persistent cookie is written",
       [&] { jar->store_from_response("example.com", false, "/", "n=1; Max-Age=60"); }, 2},
      {"a session cookie is not saved, so nothing is written",
       [&] { jar->store_from_response("example.com", false, "/", "s=1"); }, 2},
      {"a failed write is tried again next time",
       [&] {
         fail_next = true;
         jar->store_from_response("example.com", false, "/", "n=2; Max-Age=60");
       },
       3},
      {"after the failure the same cookies are written", [] {}, 4},
      {"a cleared jar is written", [&] { clear_cookies(*jar); }, 5},
  };
  for (const Step& step : steps) {
    // The result is dropped because one step is meant to fail; the count is what is checked.
    step.before();
    (void)save();
    EXPECT_EQ(writes, step.writes_after) << step.what;
  }
}

// Two saves of one jar: the first has copied the cookies and is still writing when the jar is
// cleared and saved again. The second must not overtake it, or the stale copy lands last and the
// cleared cookies come back at the next start.
TEST_F(CookieFile, ALaterSaveWaitsForAnEarlierOneAndWritesTheNewerState) {
  auto jar = sample_jar();
  std::promise<void> copied;
  std::mutex m;
  std::condition_variable cv;
  bool release = false;

  std::future<Status> first = std::async(std::launch::async, [&] {
    return jar->save_with([&](const std::vector<StoredCookie>& cookies) -> Status {
      // Tells the main thread that this save already holds its copy of the cookies. A promise can
      // be set only once, so this writer may run only once.
      copied.set_value();
      std::unique_lock l(m);
      // The limit of 10 seconds keeps a broken wait from hanging the test run for good.
      cv.wait_for(l, 10s, [&] { return release; });
      auto text = format_cookie_file(cookies);
      if (!text) return std::unexpected(text.error());
      return write_file_atomically(file(), *text);
    });
  });
  copied.get_future().wait();
  // Runs while the first writer is still waiting, so changing the jar must not have to wait for a
  // write in progress.
  clear_cookies(*jar);
  std::future<Status> second =
      std::async(std::launch::async, [&] { return save_cookie_jar(dir_, *jar); });
  // A check that doesn't end the test, so that the release below is reached even when it fails.
  // 200 ms is how long the second save is watched for finishing too early.
  EXPECT_TRUE(second.wait_for(200ms) == std::future_status::timeout)
      << "the second save wrote while the first was still writing";
  {
    std::scoped_lock l(m);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(first.get());
  ASSERT_TRUE(second.get());
  // The first save writes the old cookies and the second then replaces them, so the empty array
  // shows that the newer state landed last.
  EXPECT_EQ(read_file(file()), "[]\n");
}

// Each thread owns one cookie, c0 to c5, and overwrites it 25 times, saving after each change.
// Every change is followed by a save from its own thread, so once all have joined the file must
// hold the final value of all six.
TEST_F(CookieFile, ConcurrentSendsAndSavesLeaveAWholeFileOfTheFinalState) {
  auto jar = std::make_shared<CookieJar>(kAtNow);
  constexpr int kThreads = 6, kRounds = 25;
  std::atomic<int> failures = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        jar->store_from_response(
            "example.com", false, "/",
            "c" + std::to_string(t) + "=" + std::to_string(i) + "; Max-Age=60");
        if (!save_cookie_jar(dir_, *jar)) ++failures;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  auto loaded = load_cookie_jar(dir_, kAtNow).jar;
  // All cookies here have a Max-Age, so the loaded list must equal the one in memory completely,
  // with no session cookie missing.
  EXPECT_EQ(list_cookies(*loaded), list_cookies(*jar));
  EXPECT_EQ(list_cookies(*loaded).size(), static_cast<std::size_t>(kThreads));
}

}  // namespace
}  // namespace zembra::cookies
