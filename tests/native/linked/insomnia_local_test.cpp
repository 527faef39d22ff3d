#include "linked/insomnia_local.hpp"

#include <gtest/gtest.h>

#include "support/servers.hpp"

namespace zembra {
namespace {

namespace fs = std::filesystem;
using zembra::testing::TempDir;
using zembra::testing::write_file;

// Answers for XDG_CONFIG_HOME and reports other variables as unset. The path is captured by value,
// so the reader can outlive the argument.
EnvReader config_home(const fs::path& dir) {
  return [dir](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "XDG_CONFIG_HOME") return dir.string();
    return std::nullopt;
  };
}

TEST(InsomniaLocal, KeepsTheLastVersionOfEachDocumentWhereItFirstAppeared) {
  TempDir tmp;
  // Later lines replace earlier ones with the same _id. Here a goes through versions 1, 2 and 3
  // and keeps its first place, b is deleted, and c is deleted and then written again as version 3.
  // The blank line, the lines without a usable _id, the deeply nested e and the cut-off d are
  // skipped without losing the rest, which leaves a and c.
  write_file(tmp.path() / "insomnia.Request.db",
             "{\"_id\":\"a\",\"v\":1}\n"
             "{\"_id\":\"b\",\"v\":1}\r\n"
             "\n"
             "not json\n"
             "\"a string\"\n"
             "{\"v\":\"no id\"}\n"
             "{\"_id\":\"a\",\"v\":2}\n"
             "{\"_id\":\"c\",\"v\":1}\n"
             "{\"_id\":\"b\",\"$$deleted\":true}\n"
             "{\"_id\":\"c\",\"$$deleted\":true}\n"
             "{\"_id\":\"c\",\"v\":3}\n"
             "{\"_id\":\"a\",\"v\":3}\n"
             "{\"_id\":\"e\",\"v\":" +
                 std::string(100000, '[') + std::string(100000, ']') +
                 "}\n"
                 "{\"_id\":\"d\",\"v\":1,\"cut off mid-wri");
  std::vector<nlohmann::json> docs = read_insomnia_db(tmp.path(), "Request");
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(docs[0], nlohmann::json::parse(R"({"_id":"a","v":3})"));
  EXPECT_EQ(docs[1], nlohmann::json::parse(R"({"_id":"c","v":3})"));
  EXPECT_TRUE(read_insomnia_db(tmp.path(), "Missing").empty());
}

TEST(InsomniaLocal, ReadsTheAppsDataFolder) {
  TempDir tmp;
  fs::path dir = tmp.path() / "insomnia";  // the lower-case folder is used when it is the one
  fs::create_directories(dir);
  write_file(dir / "insomnia.Workspace.db",
             R"({"_id":"wrk_1","name":"API","parentId":"proj_1"})" "\n"
             R"({"_id":"wrk_2","name":"Envs","scope":"environment","parentId":"proj_x"})" "\n");
  write_file(dir / "insomnia.WorkspaceMeta.db",
             R"({"_id":"m1","parentId":"wrk_1","activeEnvironmentId":"env_2"})" "\n"
             R"({"_id":"m2","parentId":"wrk_2","activeEnvironmentId":null})" "\n");
  write_file(dir / "insomnia.Project.db", R"({"_id":"proj_1","name":"Team APIs"})" "\n");
  write_file(dir / "insomnia.Request.db", R"({"_id":"req_1","parentId":"fld_1","_type":"other"})" "\n");
  write_file(dir / "insomnia.RequestGroup.db", R"({"_id":"fld_1","parentId":"wrk_1"})" "\n");
  write_file(dir / "insomnia.Environment.db", R"({"_id":"env_1","parentId":"wrk_1"})" "\n");

  auto data = read_insomnia_local(config_home(tmp.path()));
  ASSERT_TRUE(data) << data.error();
  EXPECT_EQ((*data)["dir"], dir.string());
  // The resources come grouped by type, not in the order the files were written above. A stored
  // _type of "other" gives way to the type of the file. wrk_2 gets neither an activeEnvironmentId,
  // since its meta record holds null, nor a projectName, since no project has the id proj_x.
  EXPECT_EQ((*data)["resources"].dump(),
            R"([{"_id":"wrk_1","_type":"workspace","activeEnvironmentId":"env_2","name":"API","parentId":"proj_1","projectName":"Team APIs"},)"
            R"({"_id":"wrk_2","_type":"workspace","name":"Envs","parentId":"proj_x","scope":"environment"},)"
            R"({"_id":"fld_1","_type":"request_group","parentId":"wrk_1"},)"
            R"({"_id":"req_1","_type":"request","parentId":"fld_1"},)"
            R"({"_id":"env_1","_type":"environment","parentId":"wrk_1"}])");

  TempDir empty;
  EXPECT_EQ(read_insomnia_local(config_home(empty.path())).error(),
            "Couldn't find Insomnia's data on this computer. Is Insomnia installed, and has it been opened at least once?");
}

TEST(InsomniaLocal, FindsTheRoamingFolderOfThisPlatform) {
  auto env = [](std::map<std::string, std::string> vars) -> EnvReader {
    return [vars](const char* name) -> std::optional<std::string> {
      auto it = vars.find(name);
      return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
  };
  EXPECT_EQ(roaming_app_data_dir(env({{"APPDATA", "C:/Users/u/AppData/Roaming"}, {"HOME", "/h"}})), "C:/Users/u/AppData/Roaming");
  EXPECT_EQ(roaming_app_data_dir(env({{"XDG_CONFIG_HOME", "/cfg"}, {"HOME", "/h"}})), "/cfg");
  // An empty XDG_CONFIG_HOME counts as unset, so the folder falls back to .config under HOME.
  EXPECT_EQ(roaming_app_data_dir(env({{"XDG_CONFIG_HOME", ""}, {"HOME", "/h"}})), "/h/.config");
}

}  // namespace
}  // namespace zembra
