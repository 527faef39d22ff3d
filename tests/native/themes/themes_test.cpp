#include "themes/themes.hpp"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace zembra::themes {
namespace {

namespace fs = std::filesystem;

TEST(ThemeJson, ReadsWhatEditorsWrite) {
  auto ok = parse_theme_json(
      "\xEF\xBB\xBF\xEF\xBB\xBF{\"a\": [1, 2,], /* note */ \"url\": \"http://x//y\", \"b\": {\"c\": 1,\n},}");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, Json::parse(R"({"a": [1, 2], "url": "http://x//y", "b": {"c": 1}})"));
  EXPECT_EQ(*parse_theme_json(R"({"s": "a \" // b", "k": 1} // end)"), Json::parse(R"({"s": "a \" // b", "k": 1})"));
  EXPECT_EQ(*parse_theme_json(R"({"k": 1, "k": 2})"), Json::parse(R"({"k": 2})"));
  auto bad = parse_theme_json("{\"a\": 1, // gone\n}");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Not valid theme JSON: ")) << bad.error();
}

TEST(ThemeJson, ResolvesRelativePaths) {
  struct Case {
    const char* base;
    const char* relative;
    const char* want;
  };
  for (const Case& c : {Case{"ext/package.json", "./themes/a.json", "ext/themes/a.json"},
                        Case{"ext/themes/a.json", "../b.json", "ext/b.json"},
                        Case{"a.json", "../../x.json", "x.json"},
                        Case{"/home/u/ext/package.json", "/themes//a.json", "/home/u/ext/themes/a.json"}})
    EXPECT_EQ(resolve_theme_path(c.base, c.relative), c.want) << c.base << " + " << c.relative;
}

// Files of a theme held in memory.
ThemeReader files(std::map<std::string, std::string> texts) {
  return [texts = std::move(texts)](const std::string& path) -> std::optional<std::string> {
    auto it = texts.find(path);
    if (it == texts.end()) return std::nullopt;
    return it->second;
  };
}

TEST(LoadTheme, MergesTheIncludeChain) {
  auto reader = files({
      {"t/child.json", R"({"include": "./parent.json", "colors": {"b": "#333"}, "tokenColors": [{"n": "C"}], "name": "child"})"},
      {"t/parent.json", R"({"colors": {"a": "#111", "b": "#222"}, "tokenColors": [{"n": "P"}], "name": "parent", "semantic": true})"},
  });
  auto theme = load_theme(reader, "t/child.json");
  ASSERT_TRUE(theme) << theme.error();
  EXPECT_EQ(*theme, Json::parse(R"({"colors": {"a": "#111", "b": "#333"}, "tokenColors": [{"n": "P"}, {"n": "C"}],
                                    "name": "child", "semantic": true})"));
}

TEST(LoadTheme, StopsIncludesThatGoTooDeep) {
  std::map<std::string, std::string> chain;
  for (int i = 0; i < 9; ++i)
    chain["d/" + std::to_string(i) + ".json"] = R"({"include": ")" + std::to_string(i + 1) + R"(.json", "colors": {}})";
  chain["d/9.json"] = R"({"colors": {"end": "#000"}})";
  EXPECT_EQ(load_theme(files(chain), "d/0.json").error(), "Theme includes go too deep");
  EXPECT_TRUE(load_theme(files(chain), "d/1.json")) << "eight nested includes load";
  EXPECT_EQ(load_theme(files({{"s.json", R"({"include": "s.json"})"}}), "s.json").error(), "Theme includes go too deep");
}

TEST(LoadTheme, ReadsTokenColoursFromTheirOwnFile) {
  auto reader = files({{"t/a.json", R"({"tokenColors": "./tokens.json"})"},
                       {"t/tokens.json", R"([{"scope": "x"}])"},
                       {"t/b.json", R"({"tokenColors": "./tokens.tmLanguage"})"},
                       {"t/c.tmTheme", "{}"}});
  EXPECT_EQ((*load_theme(reader, "t/a.json"))["tokenColors"], Json::parse(R"([{"scope": "x"}])"));
  EXPECT_EQ((*load_theme(reader, "t/b.json"))["tokenColors"], Json::array());
  EXPECT_EQ(load_theme(reader, "t/c.tmTheme").error(), "TextMate .tmTheme themes aren't supported; use a VS Code .json theme");
  EXPECT_EQ(load_theme(reader, "t/missing.json").error(), "Could not read t/missing.json");
  EXPECT_EQ(load_theme(files({{"x.json", "[1]"}}), "x.json").error(), "A theme must be a JSON object");
}

TEST(ContributedThemes, TakeTheirLabelsFromTheManifest) {
  Json nls = Json::parse(R"({"dark": {"message": "Dark Modern"}, "light": "Light Modern"})");
  struct Case {
    const char* item;
    bool with_nls;
    const char* label;
    const char* ui;
  };
  for (const Case& c : {Case{R"({"id": "Night", "path": "./n.json"})", false, "Night", "vs-dark"},
                        Case{R"({"label": "%dark%", "path": "d.json", "uiTheme": "vs"})", true, "Dark Modern", "vs"},
                        Case{R"({"label": "%light%", "path": "l.json"})", true, "Light Modern", "vs-dark"},
                        Case{R"({"label": "%dark%", "path": "d.json"})", false, "%dark%", "vs-dark"},
                        Case{R"({"label": 5, "id": "x", "path": "p.json", "uiTheme": ""})", false, "p.json", ""}}) {
    auto theme = map_contributed_theme(Json::parse(c.item), c.with_nls ? &nls : nullptr);
    ASSERT_TRUE(theme) << c.item;
    EXPECT_EQ(theme->label, c.label) << c.item;
    EXPECT_EQ(theme->ui_theme, c.ui) << c.item;
  }
  EXPECT_FALSE(map_contributed_theme(Json::parse(R"({"label": "x"})"), nullptr));
}

class ThemeFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zembra-themes-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path write(const fs::path& relative, const std::string& text) {
    fs::path p = dir_ / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  // A ZIP archive written by libzip, its entries deflated.
  fs::path vsix(const std::string& name, const std::map<std::string, std::string>& entries) {
    fs::path p = dir_ / name;
    int error = 0;
    zip_t* z = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_TRUE(z);
    for (const auto& [entry, text] : entries) {
      zip_source_t* src = zip_source_buffer(z, text.data(), text.size(), 0);
      zip_int64_t index = zip_file_add(z, entry.c_str(), src, ZIP_FL_ENC_UTF_8);
      EXPECT_GE(index, 0);
      zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9);
    }
    EXPECT_EQ(zip_close(z), 0);
    return p;
  }
  fs::path dir_;
};

TEST_F(ThemeFiles, APickedThemeFileIsOneEntry) {
  auto night = import_theme_file(write("night.json", R"({"colors": {"editor.background": "#000"}})"));
  ASSERT_TRUE(night) << night.error();
  ASSERT_EQ(night->size(), 1u);
  EXPECT_EQ(to_json((*night)[0]).dump(), R"({"label":"night","uiTheme":"vs-dark","source":"night.json","theme":{"colors":{"editor.background":"#000"},"type":"dark"}})");
  auto light = import_theme_file(write("day.json.json", R"({"type": "light", "tokenColors": []})"));
  EXPECT_EQ(((*light)[0].label), "day");
  EXPECT_EQ(((*light)[0].ui_theme), "vs");
  EXPECT_EQ(import_theme_file(write("plain.json", R"({"name": "x"})")).error(),
            "plain.json doesn't look like a VS Code colour theme (no colors or tokenColors)");
  EXPECT_EQ(import_theme_file(write("old.tmTheme", "<plist/>")).error(),
            "Choose a VS Code theme (.json) or extension package (.vsix)");
}

TEST_F(ThemeFiles, AnExtensionPackageGivesEveryTheme) {
  std::string manifest = R"({"displayName": "Ocean Themes", "contributes": {"themes": [
      {"label": "%deep%", "uiTheme": "vs-dark", "path": "./themes/deep.json"},
      {"label": "Shore", "uiTheme": "vs", "path": "./themes/shore.json"}]}})";
  auto entries = import_theme_file(vsix("ocean.vsix", {
      {"extension/package.json", manifest},
      {"extension/package.nls.json", R"({"deep": "Deep Sea"})"},
      {"extension/themes/deep.json", R"({"include": "./base.json", "colors": {"a": "#1"}})"},
      {"extension/themes/base.json", R"({"colors": {"b": "#2"}, "tokenColors": [1]})"},
      {"extension/themes/shore.json", R"({"colors": {}})"},
  }));
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].label, "Deep Sea");
  EXPECT_EQ((*entries)[0].source, "Ocean Themes");
  EXPECT_EQ((*entries)[0].theme, Json::parse(R"({"colors": {"a": "#1", "b": "#2"}, "tokenColors": [1], "type": "dark"})"));
  EXPECT_EQ((*entries)[1].theme["type"], "light");

  // A placeholder display name gives the file's name; a missing theme file fails the package.
  std::string broken = R"({"displayName": "%name%", "contributes": {"themes": [
      {"label": "A", "path": "./a.json"}, {"label": "B", "path": "./themes/b.json"}]}})";
  EXPECT_EQ(import_theme_file(vsix("b.vsix", {{"extension/package.json", broken}, {"extension/a.json", "{}"}})).error(),
            "Could not read extension/themes/b.json");
  EXPECT_EQ(import_theme_file(vsix("none.zip", {{"extension/package.json", "{}"}})).error(),
            "none.zip doesn't contain any colour themes");
  EXPECT_EQ(import_theme_file(vsix("empty.vsix", {{"readme.md", "x"}})).error(), "No extension/package.json in the package");
  auto not_zip = import_theme_file(write("fake.vsix", "not a zip"));
  EXPECT_TRUE(not_zip.error().starts_with("fake.vsix isn't a VS Code extension package: ")) << not_zip.error();
  EXPECT_TRUE(import_theme_file(dir_ / "gone.vsix").error().starts_with("Could not open gone.vsix: "));
}

TEST_F(ThemeFiles, InstalledThemesAreFoundOnceAndSortedByLabel) {
  auto extension = [&](const std::string& root, const std::string& name, const std::string& labels) {
    Json themes = Json::array();
    int i = 0;
    for (const Json& label : Json::parse(labels)) {
      std::string file = "t" + std::to_string(i++) + ".json";
      themes.push_back({{"label", label}, {"path", "./themes/" + file}});
      write(fs::path(root) / name / "themes" / file, R"({"colors": {}})");
    }
    write(fs::path(root) / name / "package.json", Json{{"contributes", {{"themes", themes}}}}.dump());
  };
  extension("home/.vscode/extensions", "b-ext", R"(["beta", "Alpha"])");
  extension("home/.vscode/extensions", "a-ext", R"(["Shared"])");
  extension("home/.cursor/extensions", "c-ext", R"(["alpha", "Shared"])");
  write("home/.vscode/extensions/broken/package.json", "{ not json");
  write("home/.vscode/extensions/a-file", "not a folder");

  auto env = [&](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "HOME") return (dir_ / "home").string();
    return std::nullopt;
  };
  std::vector<ThemeEntry> found = list_installed_themes(theme_roots(env));
  std::vector<std::string> got;
  for (const ThemeEntry& e : found) got.push_back(e.label + "|" + e.source);
  EXPECT_EQ(got, (std::vector<std::string>{"Alpha|VS Code", "alpha|Cursor", "beta|VS Code", "Shared|VS Code"}));
}

}  // namespace
}  // namespace zembra::themes
