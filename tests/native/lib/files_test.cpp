#include "lib/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/app_info.hpp"
#include "lib/text.hpp"

namespace zembra {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void put(const fs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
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

TEST(TemporaryPath, ReplacesTheExtension) {
  EXPECT_EQ(temporary_path_for("/d/cookies.json"), fs::path("/d/cookies.tmp"));
  EXPECT_EQ(temporary_path_for("/d/a.b.json"), fs::path("/d/a.b.tmp"));
  EXPECT_EQ(temporary_path_for("/d/plain"), fs::path("/d/plain.tmp"));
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

  put(data / "session.tmp", "a much longer leftover of an earlier failed write");
  ::chmod((data / "session.tmp").c_str(), 0644);
  ASSERT_TRUE(store_write(data, "session", "three"));
  EXPECT_EQ(slurp(data / "session.json"), "three");
  EXPECT_FALSE(fs::exists(data / "session.tmp"));
  EXPECT_EQ(mode_of(data / "session.json"), 0600u);
}

TEST_F(Files, FailuresNameTheirPathAndLeaveTheTargetAlone) {
  // The parent is a file.
  put(dir_ / "blocker", "x");
  auto s = write_file_atomically(dir_ / "blocker" / "sub" / "a.json", "data");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "Could not create " + (dir_ / "blocker").string() + ": Not a directory (20)");

  // The temporary file cannot be opened: a folder stands in its place.
  fs::path target = dir_ / "target.json";
  put(target, "old");
  fs::create_directories(dir_ / "target.tmp");
  s = write_file_atomically(target, "new");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "Could not write " + (dir_ / "target.tmp").string() + ": Is a directory (21)");
  EXPECT_EQ(slurp(target), "old");

  // The rename fails: a non-empty folder is the target. The new bytes stay in the temporary file.
  fs::path folder = dir_ / "folder.json";
  fs::create_directories(folder / "inside");
  s = write_file_atomically(folder, "new contents");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "Could not save " + folder.string() + ": Is a directory (21)");
  EXPECT_TRUE(fs::is_directory(folder / "inside"));
  EXPECT_EQ(slurp(dir_ / "folder.tmp"), "new contents");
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
  std::string final_text = slurp(target);
  EXPECT_NE(std::find(payloads.begin(), payloads.end(), final_text), payloads.end())
      << "the file holds a mix of writers: " << final_text.size() << " bytes";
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
      EXPECT_EQ(slurp(file), *c.want) << c.base64.value_or("(none)");
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error(), c.error);
      EXPECT_EQ(slurp(file), "previous, longer contents") << "a failed decode touched the file";
    }
  }

  fs::path nowhere = dir_ / "missing" / "out.txt";
  Status s = write_file(nowhere.string(), "x", std::nullopt);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "Could not write " + nowhere.string() + ": No such file or directory (2)");
  EXPECT_FALSE(fs::exists(dir_ / "missing"));

  s = write_file("/dev/full", "x", std::nullopt);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "Could not write /dev/full: No space left on device (28)");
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

TEST(AppInfo, EightTextsInOrderEveryTimeTheSame) {
  ApplicationContext ctx = build_generated_context(embedded_web_assets());
  fs::path dir = "/home/j\xC3\xBCrgen/.local/share/com.kestrov.zembra";
  OrderedJson info = app_info(ctx, dir);
  std::vector<std::string> keys;
  for (const auto& [k, v] : info.items()) {
    keys.push_back(k);
    EXPECT_TRUE(v.is_string()) << k;
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "version", "build", "commitDate", "target",
                                            "shellVersion", "copyright", "dataDir"}));
  EXPECT_EQ(info["name"], "Zembra");
  EXPECT_EQ(info["version"], "0.1.16");
  std::string build = info["build"], date = info["commitDate"], shell = info["shellVersion"];
  EXPECT_EQ(build.size(), 7u);
  EXPECT_EQ(build.find_first_not_of("0123456789abcdef"), std::string::npos) << build;
  EXPECT_EQ(date.size(), 10u);
  EXPECT_EQ(std::count(shell.begin(), shell.end(), '.'), 2) << shell;
  EXPECT_EQ(info["dataDir"], dir.string()) << "non-ASCII folder names pass unchanged";
  EXPECT_EQ(info.dump(), app_info(ctx, dir).dump());
  EXPECT_EQ(app_info(ctx, "/home/\xFFx")["dataDir"], "/home/\xEF\xBF\xBDx");
}

}  // namespace
}  // namespace zembra
