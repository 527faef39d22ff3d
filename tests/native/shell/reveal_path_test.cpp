#include "shell/reveal_path.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/servers.hpp"

namespace zembra::shell {
namespace {

namespace fs = std::filesystem;

// A folder holding a file that must never be opened, a sub-folder and a link to the file.
class RevealPath : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::canonical(temp_.path());
    zembra::testing::write_file(dir_ / "payload.v5probe", "#!/bin/sh\n");
    fs::create_directories(dir_ / "sub");
    fs::create_symlink(dir_ / "payload.v5probe", dir_ / "sub" / "link");
  }
  zembra::testing::TempDir temp_;
  fs::path dir_;
};

TEST_F(RevealPath, TheFolderShownIsTheParentOfTheNormalisedResolvedItem) {
  struct Case {
    std::string path;
    fs::path item, folder;
  };
  const fs::path file = dir_ / "payload.v5probe";
  const Case cases[] = {
      {file.string(), file, dir_},
      // ".." after the file's name leads to the folder it is in: that folder is the item,
      // shown in its own parent; the file is neither.
      {file.string() + "/..", dir_, dir_.parent_path()},
      {file.string() + "/../", dir_, dir_.parent_path()},
      {(dir_ / "sub" / ".." / "payload.v5probe").string(), file, dir_},
      {(dir_ / "." / "sub" / "").string(), dir_ / "sub", dir_},
      {(dir_ / "sub" / "link").string(), file, dir_},
      {"/", "/", "/"},
  };
  for (const Case& c : cases) {
    auto target = reveal_target(c.path);
    ASSERT_TRUE(target) << c.path << ": " << target.error();
    EXPECT_EQ(target->item, c.item) << c.path;
    EXPECT_EQ(target->folder, c.folder) << c.path;
    EXPECT_TRUE(fs::is_directory(target->folder)) << c.path;
  }
}

TEST_F(RevealPath, APathWithNothingThereIsRefused) {
  const std::string file = (dir_ / "payload.v5probe").string();
  struct Case {
    std::string path, error;
  };
  const Case cases[] = {
      {(dir_ / "missing").string(), "No such file or directory"},
      {file + "/inside", "Not a directory"},
      {"", "No such file or directory"},
  };
  for (const Case& c : cases) {
    auto target = reveal_target(c.path);
    ASSERT_FALSE(target) << c.path;
    EXPECT_EQ(target.error(), "Could not reveal " + c.path + ": " + c.error);
  }
}

}  // namespace
}  // namespace zembra::shell
