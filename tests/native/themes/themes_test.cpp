/*
 * Checks how colour themes are parsed, merged and imported, from lenient JSON text up to extension
 * packages and folders of installed extensions. The first tests need no disk: `files` turns a map
 * into the reader that load_theme asks for each path. The ThemeFiles tests work in a folder of
 * their own, where they write plain files, archives and links and pass them to import_theme_file
 * or list_installed_themes. Many failure cases compare the full error text, so rewording a message
 * in the theme code breaks tests here.
 */
#include "themes/themes.hpp"

#include <fcntl.h>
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
  // One input combines two byte order marks, trailing commas in an array and in objects, a block
  // comment, and a URL whose // has to survive because it stands inside a string.
  auto ok = parse_theme_json(
      "\xEF\xBB\xBF\xEF\xBB\xBF{\"a\": [1, 2,], /* note */ \"url\": \"http://x//y\", \"b\": {\"c\": 1,\n},}");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, Json::parse(R"({"a": [1, 2], "url": "http://x//y", "b": {"c": 1}})"));
  // The escaped quote must not end the string, or "// b" would be cut off as a comment. The real
  // comment at the end is closed by the end of the input, without a newline.
  EXPECT_EQ(*parse_theme_json(R"({"s": "a \" // b", "k": 1} // end)"), Json::parse(R"({"s": "a \" // b", "k": 1})"));
  // Of two members with the same key, the later one wins.
  EXPECT_EQ(*parse_theme_json(R"({"k": 1, "k": 2})"), Json::parse(R"({"k": 2})"));
  // Here a comment stands between the last comma and the brace, and the text is refused. In the
  // first input only a newline lies between them, and that is accepted.
  auto bad = parse_theme_json("{\"a\": 1, // gone\n}");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Not valid theme JSON: ")) << bad.error();
  // Brackets in comments are gone before the depth is measured.
  EXPECT_TRUE(parse_theme_json("// " + std::string(1000, '[') + "\n{\"a\": [[1]]}"));
  // The brackets balance, so the depth is the only reason to refuse this text.
  auto deep =
      parse_theme_json("{\"a\": " + std::string(100000, '[') + std::string(100000, ']') + "}");
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "Not valid theme JSON: it nests deeper than 512 levels");
}

TEST(ThemeJson, ResolvesRelativePaths) {
  struct Case {
    const char* base;
    const char* relative;
    const char* want;
  };
  // The file name of the base is dropped before joining. With "a.json" no folder is left to climb
  // out of, so both ".." vanish and "x.json" remains. A leading slash doesn't make the relative
  // path absolute: "/themes//a.json" still starts at the manifest's folder, and its double slash
  // becomes one.
  for (const Case& c : {Case{"ext/package.json", "./themes/a.json", "ext/themes/a.json"},
                        Case{"ext/themes/a.json", "../b.json", "ext/b.json"},
                        Case{"a.json", "../../x.json", "x.json"},
                        Case{"/home/u/ext/package.json", "/themes//a.json", "/home/u/ext/themes/a.json"}})
    EXPECT_EQ(resolve_theme_path(c.base, c.relative), c.want) << c.base << " + " << c.relative;
}

// Files of a theme held in memory.
ThemeReader files(std::map<std::string, std::string> texts) {
  // The map is moved into the closure, so the reader owns its texts and outlives the caller's map.
  return [texts = std::move(texts)](const std::string& path) -> Result<std::string> {
    auto it = texts.find(path);
    // load_theme is expected to hand this text on unchanged; ReadsTokenColoursFromTheirOwnFile
    // compares it in full.
    if (it == texts.end()) return std::unexpected("Could not read " + path);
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
  // The child wins where both set a value: "b" is #333, not #222, while "a" and "semantic" come
  // from the parent. Token rules are joined instead of replaced, the parent's first. The include
  // member itself is gone from the result.
  EXPECT_EQ(*theme, Json::parse(R"({"colors": {"a": "#111", "b": "#333"}, "tokenColors": [{"n": "P"}, {"n": "C"}],
                                    "name": "child", "semantic": true})"));
}

TEST(LoadTheme, StopsIncludesThatGoTooDeep) {
  std::map<std::string, std::string> chain;
  // Files 0 to 8 each include the next one, and 9 ends the chain. Starting at 0 takes nine
  // includes, one more than allowed; starting at 1 takes eight.
  for (int i = 0; i < 9; ++i)
    chain["d/" + std::to_string(i) + ".json"] = R"({"include": ")" + std::to_string(i + 1) + R"(.json", "colors": {}})";
  chain["d/9.json"] = R"({"colors": {"end": "#000"}})";
  EXPECT_EQ(load_theme(files(chain), "d/0.json").error(), "Theme includes go too deep");
  EXPECT_TRUE(load_theme(files(chain), "d/1.json")) << "eight nested includes load";
  // A file that includes itself runs into the same depth limit and gives the same error.
  EXPECT_EQ(load_theme(files({{"s.json", R"({"include": "s.json"})"}}), "s.json").error(), "Theme includes go too deep");
}

TEST(LoadTheme, ReadsTokenColoursFromTheirOwnFile) {
  auto reader = files({{"t/a.json", R"({"tokenColors": "./tokens.json"})"},
                       {"t/tokens.json", R"([{"scope": "x"}])"},
                       {"t/b.json", R"({"tokenColors": "./tokens.tmLanguage"})"},
                       {"t/c.tmTheme", "{}"}});
  // A string in tokenColors names a file, and the array in that file takes its place.
  EXPECT_EQ((*load_theme(reader, "t/a.json"))["tokenColors"], Json::parse(R"([{"scope": "x"}])"));
  // The reader has no tokens.tmLanguage, yet the theme loads with an empty list. A missing theme
  // file, by contrast, is an error.
  EXPECT_EQ((*load_theme(reader, "t/b.json"))["tokenColors"], Json::array());
  // The file exists and holds valid JSON, so it is its name that gets it refused.
  EXPECT_EQ(load_theme(reader, "t/c.tmTheme").error(), "TextMate .tmTheme themes aren't supported; use a VS Code .json theme");
  EXPECT_EQ(load_theme(reader, "t/missing.json").error(), "Could not read t/missing.json");
  EXPECT_EQ(load_theme(files({{"x.json", "[1]"}}), "x.json").error(), "A theme must be a JSON object");
}

TEST(ContributedThemes, TakeTheirLabelsFromTheManifest) {
  // A translation is either an object with a message or a plain string, and both forms have to
  // resolve.
  Json nls = Json::parse(R"({"dark": {"message": "Dark Modern"}, "light": "Light Modern"})");
  struct Case {
    const char* item;
    bool with_nls;
    const char* label;
    const char* ui;
  };
  // Without a translation table "%dark%" stays as written. A missing label falls back to the id,
  // but in the last row a label that isn't a string gives the path although there is an id. A
  // missing uiTheme becomes "vs-dark", while an empty one is kept.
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
  // An item without a path is no theme.
  EXPECT_FALSE(map_contributed_theme(Json::parse(R"({"label": "x"})"), nullptr));
}

// Gives each test a folder named after the process id and the test, so that test programs running
// side by side don't see each other's files. The helpers create their files below it and return
// full paths.
class ThemeFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zembra-themes-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // An earlier run that crashed may have left a folder of the same name, and its files would mix
    // with the ones written here.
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
      // The last argument tells libzip not to free the buffer, which it reads only in zip_close.
      // The texts therefore have to stay alive until then, so the loop binds references into
      // `entries` and makes no copies.
      zip_source_t* src = zip_source_buffer(z, text.data(), text.size(), 0);
      zip_int64_t index = zip_file_add(z, entry.c_str(), src, ZIP_FL_ENC_UTF_8);
      EXPECT_GE(index, 0);
      zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9);
    }
    // The archive is written to disk here; the calls before only queue its entries.
    EXPECT_EQ(zip_close(z), 0);
    return p;
  }
  // A package whose directory claims `claimed` bytes (in its ZIP64 fields) for its manifest,
  // which really holds two.
  fs::path claiming_vsix(const std::string& name, std::uint64_t claimed) {
    const std::string entry = "extension/package.json", data = "{}";
    std::string out;
    // ZIP stores numbers with the low byte first: u16(0x1234) appends 34, then 12. The wider
    // writers build on this one, low half first, so u64(1 << 40) becomes u32(0), then u32(256).
    auto u16 = [&](std::uint64_t v) {
      out += static_cast<char>(v & 0xff);
      out += static_cast<char>((v >> 8) & 0xff);
    };
    auto u32 = [&](std::uint64_t v) { u16(v & 0xffff), u16((v >> 16) & 0xffff); };
    auto u64 = [&](std::uint64_t v) { u32(v & 0xffffffff), u32(v >> 32); };
    // Two 2-byte numbers and two 8-byte sizes make 20 bytes, the extra field length that both
    // headers give. ZIP64 puts the uncompressed size first, so that is the one `claimed` replaces.
    auto sizes = [&] {  // ZIP64 extra field: real sizes, as the 32-bit ones say 0xffffffff
      u16(1), u16(16), u64(claimed), u64(data.size());
    };
    // The comma operator runs its operands from left to right, so the order in the source is the
    // order of the bytes. Local header, name, extra field and data come first, then the central
    // directory, then the end record.
    u32(0x04034b50), u16(45), u16(0), u16(0), u16(0), u16(0x21), u32(0), u32(0xffffffff),
        u32(0xffffffff);
    u16(entry.size()), u16(20), out += entry, sizes(), out += data;
    // The end record has to say where the directory starts and how long it is. Here it starts at
    // 30 + 22 + 20 + 2 = 74 and takes 46 + 22 + 20 = 88 bytes; a longer name or extra field moves
    // both.
    std::size_t directory = out.size();
    u32(0x02014b50), u16(45), u16(45), u16(0), u16(0), u16(0), u16(0x21), u32(0), u32(0xffffffff),
        u32(0xffffffff);
    u16(entry.size()), u16(20), u16(0), u16(0), u16(0), u32(0), u32(0), out += entry, sizes();
    std::size_t directory_size = out.size() - directory;
    u32(0x06054b50), u16(0), u16(0), u16(1), u16(1), u32(directory_size), u32(directory), u16(0);
    return write(name, out);
  }
  // A file of `size` bytes that takes no room on the disk.
  fs::path sparse(const std::string& name, std::uint64_t size) {
    fs::path p = dir_ / name;
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    // ftruncate extends the empty file with a hole. A file system with a lower size limit refuses
    // this, so the message names the folder.
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0) << "sparse files on " << dir_;
    ::close(fd);
    return p;
  }
  fs::path dir_;
};

TEST_F(ThemeFiles, APickedThemeFileIsOneEntry) {
  auto night = import_theme_file(write("night.json", R"({"colors": {"editor.background": "#000"}})"));
  ASSERT_TRUE(night) << night.error();
  ASSERT_EQ(night->size(), 1u);
  // Comparing the dumped text also checks the order of the members. The label is the file name
  // without its ending, and dark is filled in because the file names no type.
  EXPECT_EQ(to_json((*night)[0]).dump(), R"({"label":"night","uiTheme":"vs-dark","source":"night.json","theme":{"colors":{"editor.background":"#000"},"type":"dark"}})");
  // Both .json endings are taken off, and the type "light" selects the "vs" base.
  auto light = import_theme_file(write("day.json.json", R"({"type": "light", "tokenColors": []})"));
  EXPECT_EQ(((*light)[0].label), "day");
  EXPECT_EQ(((*light)[0].ui_theme), "vs");
  // Valid JSON isn't enough: a picked file needs colors or tokenColors.
  EXPECT_EQ(import_theme_file(write("plain.json", R"({"name": "x"})")).error(),
            "plain.json doesn't look like a VS Code colour theme (no colors or tokenColors)");
  EXPECT_EQ(import_theme_file(write("old.tmTheme", "<plist/>")).error(),
            "Choose a VS Code theme (.json) or extension package (.vsix)");
}

TEST_F(ThemeFiles, AnExtensionPackageGivesEveryTheme) {
  std::string manifest = R"({"displayName": "Ocean Themes", "contributes": {"themes": [
      {"label": "%deep%", "uiTheme": "vs-dark", "path": "./themes/deep.json"},
      {"label": "Shore", "uiTheme": "vs", "path": "./themes/shore.json"}]}})";
  // Theme paths count from the manifest's folder, so "./themes/deep.json" is the entry
  // extension/themes/deep.json, and its include "./base.json" is looked up beside it.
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
  // shore.json names no type, so "light" can only come from its uiTheme "vs" in the manifest.
  EXPECT_EQ((*entries)[1].theme["type"], "light");

  // A placeholder display name gives the file's name; a missing theme file fails the package.
  std::string broken = R"({"displayName": "%name%", "contributes": {"themes": [
      {"label": "A", "path": "./a.json"}, {"label": "B", "path": "./themes/b.json"}]}})";
  EXPECT_EQ(import_theme_file(vsix("b.vsix", {{"extension/package.json", broken}, {"extension/a.json", "{}"}})).error(),
            "Could not read extension/themes/b.json");
  // A .zip passes the check of the file's ending and gets as far as the search for themes.
  EXPECT_EQ(import_theme_file(vsix("none.zip", {{"extension/package.json", "{}"}})).error(),
            "none.zip doesn't contain any colour themes");
  EXPECT_EQ(import_theme_file(vsix("empty.vsix", {{"readme.md", "x"}})).error(), "No extension/package.json in the package");
  // Only the start is compared; the reason that follows isn't fixed by this test.
  auto not_zip = import_theme_file(write("fake.vsix", "not a zip"));
  EXPECT_TRUE(not_zip.error().starts_with("fake.vsix isn't a VS Code extension package: ")) << not_zip.error();
  EXPECT_TRUE(import_theme_file(dir_ / "gone.vsix").error().starts_with("Could not open gone.vsix: "));
}

TEST_F(ThemeFiles, InstalledThemesAreFoundOnceAndSortedByLabel) {
  // Writes an installed extension below `root`, with one theme file for each label (t0.json,
  // t1.json and so on) and a manifest that lists them. `labels` is a JSON array as text.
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
  // Neither a broken manifest nor a plain file among the extension folders may spoil the search
  // for the others.
  write("home/.vscode/extensions/broken/package.json", "{ not json");
  write("home/.vscode/extensions/a-file", "not a folder");

  // Answers HOME with a folder inside the test's own and reports other variables as unset, so the
  // machine's real editors don't appear in the result.
  auto env = [&](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "HOME") return (dir_ / "home").string();
    return std::nullopt;
  };
  std::vector<ThemeEntry> found = list_installed_themes(theme_roots(env));
  std::vector<std::string> got;
  for (const ThemeEntry& e : found) got.push_back(e.label + "|" + e.source);
  // Five themes were written and four are expected: the second "Shared", from Cursor, is dropped.
  // "Alpha" and "alpha" both stay, so case counts when looking for duplicates. It doesn't count
  // for sorting, as plain byte order would put "Shared" before "alpha".
  EXPECT_EQ(got, (std::vector<std::string>{"Alpha|VS Code", "alpha|Cursor", "beta|VS Code", "Shared|VS Code"}));
}

TEST_F(ThemeFiles, FilesThatWouldExhaustTheProgramAreRefused) {
  // Makes a manifest that lists the same path `times` times under different labels.
  auto one_theme = [](const std::string& path, int times = 1) {
    Json themes = Json::array();
    for (int i = 0; i < times; ++i)
      themes.push_back({{"label", "T" + std::to_string(i)}, {"path", path}});
    return Json{{"contributes", {{"themes", themes}}}}.dump();
  };
  // 9 << 20 is 9 MiB, one more than a single theme file may have.
  const std::string padding(9 << 20, ' ');  // deflates to a few kilobytes
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  struct Case {
    std::string what;
    fs::path file;
    std::string error;
  };
  // Each case has to stop at its own limit. The claimed terabyte must be refused by the size in
  // the directory, as the manifest really holds "{}" and reading it would give another error. The
  // repeated entry is just over 7 MiB and passes the single-file limit; nine reads come to about
  // 63 MiB, and the tenth goes over 64. The last error holds the path with links resolved, hence
  // fs::canonical.
  const Case cases[] = {
      {"a directory that claims a terabyte", claiming_vsix("claims.vsix", 1ull << 40),
       "extension/package.json is larger than 8 MiB, too large for a theme"},
      {"an entry that inflates past the limit",
       vsix("bomb.vsix", {{"extension/package.json", one_theme("./big.json")},
                          {"extension/big.json", R"({"colors": {}})" + padding}}),
       "extension/big.json is larger than 8 MiB, too large for a theme"},
      {"one entry named over and over",
       vsix("again.vsix", {{"extension/package.json", one_theme("./t.json", 12)},
                           {"extension/t.json", R"({"colors": {}})" + padding.substr(0, 7 << 20)}}),
       "The extension's theme files add up to more than 64 MiB"},
      {"a theme nested a hundred thousand levels",
       vsix("deep.vsix", {{"extension/package.json", one_theme("./deep.json")},
                          {"extension/deep.json", R"({"colors": {}, "x": )" + deep + "}"}}),
       "Not valid theme JSON: it nests deeper than 512 levels"},
      {"a theme file of a terabyte", sparse("huge.json", 1ull << 40),
       (fs::canonical(dir_) / "huge.json").string() +
           " is larger than 8 MiB, too large for a theme"},
  };
  for (const Case& c : cases) {
    auto got = import_theme_file(c.file);
    // This has to stop the test, because error() may not be called on a result that holds a value.
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error(), c.error) << c.what;
  }
}

TEST_F(ThemeFiles, PathsStayInsideTheExtension) {
  // The marker stands under both keys that get merged, so a leak through an include and one
  // through tokenColors would both show.
  const std::string secret =
      R"({"colors": {"auth": "secret-token"}, "tokenColors": [{"auth": "secret-token"}]})";
  write("home/.docker/config.json", secret);
  const fs::path ext = "home/.vscode/extensions/evil";
  // Three steps up from "evil" and four from its themes folder both reach "home". The outside
  // paths thus lead to a file that exists, and a theme is dropped for where the file lies, not
  // because it is missing.
  write(ext / "package.json", R"({"contributes": {"themes": [
      {"label": "Up", "path": "../../../.docker/config.json"},
      {"label": "Included", "path": "./themes/included.json"},
      {"label": "Tokens", "path": "./themes/tokens.json"},
      {"label": "Linked", "path": "./themes/linked.json"},
      {"label": "Alias", "path": "./themes/alias.json"},
      {"label": "Fine", "path": "./themes/fine.json"}]}})");
  write(ext / "themes/included.json",
        R"({"include": "../../../../.docker/config.json", "colors": {}})");
  write(ext / "themes/tokens.json",
        R"({"tokenColors": "../../../../.docker/config.json", "colors": {}})");
  write(ext / "themes/fine.json", R"({"include": "./base.json", "colors": {"a": "#1"}})");
  write(ext / "themes/base.json", R"({"colors": {"b": "#2"}})");
  // By name both links lie inside the extension, so the target has to decide: linked.json leads
  // out and is dropped, alias.json leads to its neighbour and is listed.
  fs::create_symlink(dir_ / "home/.docker/config.json", dir_ / ext / "themes/linked.json");
  fs::create_symlink("fine.json", dir_ / ext / "themes/alias.json");
  auto env = [&](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "HOME") return (dir_ / "home").string();
    return std::nullopt;
  };
  std::vector<std::string> labels;
  for (const ThemeEntry& e : list_installed_themes(theme_roots(env))) {
    labels.push_back(e.label);
    EXPECT_EQ(e.theme.dump().find("secret-token"), std::string::npos) << e.label;
  }
  // "Tokens" stays in the list although its token file lies outside, since the theme loads without
  // those rules. An outside theme path or include drops the whole theme.
  EXPECT_EQ(labels, (std::vector<std::string>{"Alias", "Fine", "Tokens"}));

  // In a package, only entries under extension/ are read.
  struct Case {
    std::string what, path;
    std::map<std::string, std::string> more;
  };
  // Both paths resolve to secret.json at the top of the archive, an entry that is really there, so
  // the error has to come from its place.
  const Case cases[] = {
      {"a theme path", "../secret.json", {}},
      {"an include",
       "./themes/a.json",
       {{"extension/themes/a.json", R"({"include": "../../secret.json"})"}}},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> entries = c.more;
    entries["extension/package.json"] =
        Json{{"contributes", {{"themes", {{{"label", "X"}, {"path", c.path}}}}}}}.dump();
    entries["secret.json"] = secret;
    auto got = import_theme_file(vsix("p.vsix", entries));
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error(), "secret.json is outside the extension") << c.what;
  }

  // A picked theme file includes from its own folder and below.
  write("picked/deep/base.json", R"({"colors": {"b": "#2"}})");
  auto night = import_theme_file(
      write("picked/night.json", R"({"include": "./deep/base.json", "colors": {}})"));
  ASSERT_TRUE(night) << night.error();
  EXPECT_EQ((*night)[0].theme["colors"], Json::parse(R"({"b": "#2"})"));
  // One step up from "picked" leads to the file written at the start of this test, so this include
  // also names something that exists.
  auto up = import_theme_file(
      write("picked/up.json", R"({"include": "../home/.docker/config.json", "colors": {}})"));
  ASSERT_FALSE(up);
  EXPECT_EQ(up.error(), (fs::canonical(dir_) / "home/.docker/config.json").string() +
                            " is outside the theme's folder");
}

}  // namespace
}  // namespace zembra::themes
