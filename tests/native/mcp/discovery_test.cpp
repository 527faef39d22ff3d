/*
 * Checks how MCP servers set up in other programs are found and turned into one kind of record.
 * The tests go from the inside out: lenient JSON text, then one entry, then a map of entries and
 * the placeholders of extensions, and finally scans of a whole profile. The scans write
 * configuration files into a temporary folder and point an environment reader at it, so the real
 * home folder plays no part. Their results are compared as source and name in order, because the
 * order of the sources and of the names within them is part of what is promised.
 */
#include "mcp/discovery.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "support/servers.hpp"

namespace zembra::mcp {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Creates the missing folders above the file first, so a test can name a deep path directly.
void put(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  testing::write_file(path, text);
}

// Builds a reader over a fixed set of variables, with names outside it reported as unset. The map
// is moved into the callback, which therefore owns its data and can be copied and kept.
EnvReader env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
}

// Parses strictly, since the leniency has tests of its own, and fills in a fixed name, source and
// path that the entry tests can compare with.
std::optional<DiscoveredServer> entry(std::string_view json_text) {
  return parse_server_entry("srv", Json::parse(json_text), "Test", "/cfg/test.json");
}

// (source, name) of every record, to check what was found and in what order.
std::vector<std::pair<std::string, std::string>> found(const std::vector<DiscoveredServer>& list) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& s : list) out.emplace_back(s.source, s.name);
  return out;
}

TEST(DiscoveryLenientJson, AcceptsCommentsAndTrailingCommasButNotBrokenJson) {
  struct Case {
    const char* text;
    const char* expected;  // nullptr: nothing
  } cases[] = {
      {R"({"a": 1})", R"({"a": 1})"},
      {"// head\n{\n  /* block\n comment */ \"a\": [1, 2,],\n  \"b\": {\"c\": true,}, // tail\n}",
       R"({"a": [1, 2], "b": {"c": true}})"},
      // Comment markers inside strings are text, also after an escaped quote.
      {"{\"url\": \"http://host/x\", // real comment\n \"q\": \"a\\\"//b/*c*/\",}",
       R"({"url": "http://host/x", "q": "a\"//b/*c*/"})"},
      // A string that ends in an escaped backslash still ends at its closing quote.
      {"{\"p\": \"C:\\\\\", \"x\": [1,\n],}", R"({"p": "C:\\", "x": [1]})"},
      // An unterminated block comment removes the rest of the text.
      {"{\"a\": 1} /* never closed", R"({"a": 1})"},
      {"{\"a\": \"x,}\",}", R"({"a": "x,}"})"},
      {"{\"a\": 1", nullptr},
      {"{\"a\": 1,, }", nullptr},
      {"[1],", nullptr},
      {"", nullptr},
  };
  // One comma directly before a closing bracket is forgiven, and no more than that. In "1,, }" a
  // second comma is left over, and in "[1]," nothing closes after the comma, so both give nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto value = parse_lenient_json(c.text);
    if (!c.expected) {
      EXPECT_FALSE(value.has_value());
    } else {
      // Has to stop the test on failure, because the next line reads the value.
      ASSERT_TRUE(value.has_value());
      EXPECT_EQ(*value, Json::parse(c.expected));
    }
  }
}

TEST(DiscoveryLenientJson, FilesThatCannotBeReadGiveNothing) {
  TempDir dir;
  put(dir.path() / "ok.json", "{\"a\": 1,}");
  // The byte E9 is an accented letter in Latin-1 but is not valid UTF-8 when a quote follows it,
  // so the file is refused although its structure is fine.
  put(dir.path() / "latin1.json", "{\"a\": \"caf\xE9\"}");
  // A folder with a file's name: the path exists but has no text to read.
  fs::create_directories(dir.path() / "folder.json");
  EXPECT_EQ(read_lenient_json(dir.path() / "ok.json"), Json::parse(R"({"a": 1})"));
  EXPECT_FALSE(read_lenient_json(dir.path() / "latin1.json"));
  EXPECT_FALSE(read_lenient_json(dir.path() / "folder.json"));
  EXPECT_FALSE(read_lenient_json(dir.path() / "missing.json"));
}

TEST(DiscoveryEntry, TransportFromCommandKindAndUrl) {
  struct Case {
    const char* json;
    // A command outranks the rest and gives stdio. Otherwise a URL that ends in "/sse", with or
    // without a slash after it, gives sse even when the type says http. The match on the URL minds
    // upper and lower case, the one on the type does not: "/SSE" stays http, but the type "SSE"
    // gives sse. A type of stdio without a command falls back to http.
    const char* transport;
  } cases[] = {
      {R"({"url": "http://localhost:3000/sse/"})", "sse"},
      {R"({"url": "http://localhost:3000/SSE"})", "http"},
      {R"({"type": "SSE", "url": "http://h/mcp"})", "sse"},
      {R"({"type": "http", "url": "http://h/sse"})", "sse"},
      {R"({"type": "stdio", "url": "http://h/mcp"})", "http"},
      {R"({"transport": "sse", "url": "http://h/mcp"})", "sse"},
      // A "type" that is not text hides "transport".
      {R"({"type": 1, "transport": "sse", "url": "http://h/mcp"})", "http"},
      {R"({"type": "sse", "command": "run"})", "stdio"},
      {R"({"serverUrl": "http://h/mcp"})", "http"},
      {R"({"httpUrl": "http://h/sse"})", "sse"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto server = entry(c.json);
    ASSERT_TRUE(server.has_value());
    EXPECT_EQ(server->transport, c.transport);
  }
}

TEST(DiscoveryEntry, EntriesWithoutCommandOrUrlGiveNothing) {
  // A command or URL of the wrong type is treated as missing, and an entry with neither can't be
  // started or reached. A command object that has arguments but no path does not count as a
  // command either.
  for (const char* json : {R"("npx")", R"([1])", R"(null)", R"({})", R"({"args": ["x"]})", R"({"command": 5})",
                           R"({"command": {"args": ["s.js"]}})", R"({"url": 5, "serverUrl": null})"}) {
    SCOPED_TRACE(json);
    EXPECT_FALSE(entry(json).has_value());
  }
}

TEST(DiscoveryEntry, StdioEntryKeepsEverythingItUnderstands) {
  // This entry has both a command and a URL. The command decides the transport, but the URL is
  // kept in the record.
  auto server = entry(R"({
    "command": "npx", "args": ["-y", 3, "pkg"], "url": "http://h/sse",
    "env": {"TOKEN": "s3cret", "PORT": 8080, "DEBUG": true, "OPTS": {"a": [1]}},
    "cwd": "/srv", "headers": {"X-B": "2", "Authorization": "Bearer t"}, "description": "Files"
  })");
  ASSERT_TRUE(server.has_value());
  EXPECT_EQ(server->name, "srv");
  EXPECT_EQ(server->source, "Test");
  EXPECT_EQ(server->sourcePath, "/cfg/test.json");
  EXPECT_EQ(server->transport, "stdio");
  EXPECT_EQ(server->command, "npx");
  // The number 3 is not text and is dropped, and the arguments around it close up.
  EXPECT_EQ(server->args, (std::vector<std::string>{"-y", "pkg"}));
  EXPECT_EQ(server->url, "http://h/sse");
  // Values that are not text are turned into it instead of being dropped: 8080 becomes "8080" and
  // an object its compact JSON. The pairs come out sorted by name, not in the order of the entry.
  EXPECT_EQ(server->env, (Pairs{{"DEBUG", "true"}, {"OPTS", R"({"a":[1]})"}, {"PORT", "8080"}, {"TOKEN", "s3cret"}}));
  EXPECT_EQ(server->headers, (Pairs{{"Authorization", "Bearer t"}, {"X-B", "2"}}));
  EXPECT_EQ(server->cwd, "/srv");
  EXPECT_EQ(server->description, "Files");
  EXPECT_TRUE(server->notes.empty());
  EXPECT_FALSE(server->disabled);

  // A wrong type costs just the field that has it. The URL is good, so the entry survives with the
  // others empty or unset.
  auto bare = entry(R"({"url": "http://h/mcp", "args": "x", "env": ["A"], "cwd": 1, "headers": "h", "description": 2})");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->command, std::nullopt);
  EXPECT_TRUE(bare->args.empty());
  EXPECT_TRUE(bare->env.empty());
  EXPECT_TRUE(bare->headers.empty());
  EXPECT_EQ(bare->cwd, std::nullopt);
  EXPECT_EQ(bare->description, std::nullopt);
}

TEST(DiscoveryEntry, CommandObjectBringsItsOwnArgsAndEnv) {
  // The object's args and env replace the ones beside it and are not merged with them, so "other"
  // and B don't appear.
  auto server = entry(R"({"command": {"path": "node", "args": ["s.js"], "env": {"A": "1"}},
                          "args": ["other"], "env": {"B": "2"}})");
  ASSERT_TRUE(server.has_value());
  EXPECT_EQ(server->command, "node");
  EXPECT_EQ(server->args, std::vector<std::string>{"s.js"});
  EXPECT_EQ(server->env, (Pairs{{"A", "1"}}));

  // Without a path it still needs a URL, and the top-level args stay unused.
  auto remote = entry(R"({"command": {"args": ["s.js"]}, "args": ["other"], "url": "http://h/mcp"})");
  ASSERT_TRUE(remote.has_value());
  EXPECT_EQ(remote->command, std::nullopt);
  EXPECT_EQ(remote->args, std::vector<std::string>{"s.js"});
  EXPECT_EQ(remote->transport, "http");
}

TEST(DiscoveryEntry, DisabledFromDisabledOrEnabled) {
  struct Case {
    const char* flags;
    // A server is disabled when disabled is true or enabled is false, and either one is enough.
    // Text such as "yes" or "no" is not a boolean and has no effect.
    bool disabled;
  } cases[] = {
      {"", false},
      {R"("disabled": true,)", true},
      {R"("disabled": true, "enabled": true,)", true},
      {R"("disabled": false, "enabled": false,)", true},
      {R"("disabled": "yes",)", false},
      {R"("disabled": "yes", "enabled": false,)", true},
      {R"("enabled": true,)", false},
      {R"("enabled": "no",)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    // The flags bring their own trailing comma, so the text stays valid JSON with or without them.
    auto server = entry(std::string("{") + c.flags + R"("command": "x"})");
    ASSERT_TRUE(server.has_value());
    EXPECT_EQ(server->disabled, c.disabled);
  }
}

TEST(DiscoveryServerMap, KeyOrderAndSkippedEntries) {
  std::vector<DiscoveredServer> out;
  // The names are not in sorted order here, so the result shows that they are sorted on reading.
  // "broken" and "empty" are no usable entries and are left out without stopping the rest.
  Json map = Json::parse(R"({"zeta": {"command": "z"}, "Alpha": {"command": "a"}, "broken": "x",
                             "beta": {"url": "http://b/mcp"}, "empty": {}})");
  read_server_map(&map, "Test", "/f.json", out);
  EXPECT_EQ(found(out), (std::vector<std::pair<std::string, std::string>>{
                            {"Test", "Alpha"}, {"Test", "beta"}, {"Test", "zeta"}}));
  // An array and a null pointer stand for files where the map has another shape or is missing.
  // Neither adds to the list, and the three servers found before remain, since the function
  // appends to it.
  Json array = Json::array({Json::object({{"command", "x"}})});
  read_server_map(&array, "Test", "/f.json", out);
  read_server_map(nullptr, "Test", "/f.json", out);
  EXPECT_EQ(out.size(), 3u);
}

TEST(DiscoveryPlaceholders, ReplacesFolderHomeAndUserConfig) {
  // The values are the extension's folder, the home folder and the settings the user made for the
  // extension.
  ExtensionContext context{"/ext/files", "/home/u",
                           Json::parse(R"({"dirs": ["a", 1, "b"], "key": "k", "port": 8080, "flag": false})")};
  EXPECT_EQ(expand_extension_placeholders("${__dirname}/server/index.js", context), "/ext/files/server/index.js");
  EXPECT_EQ(expand_extension_placeholders("${HOME}:${HOME}", context), "/home/u:/home/u");
  // A list is joined with commas and its members that are not text are left out, so ["a", 1, "b"]
  // gives "a,b".
  EXPECT_EQ(expand_extension_placeholders("${user_config.dirs}", context), "a,b");
  EXPECT_EQ(expand_extension_placeholders("--key=${user_config.key} -p ${user_config.port} ${user_config.flag}", context),
            "--key=k -p 8080 false");
  // An unknown setting leaves its placeholder in place, so the gap stays visible instead of
  // turning into an empty argument.
  EXPECT_EQ(expand_extension_placeholders("${user_config.missing}", context), "${user_config.missing}");

  // Settings that are not an object can't hold a name, not even an array or a text that looks
  // similar, so the placeholder stays here too.
  for (Json none : {Json(nullptr), Json::array({"a"}), Json("dirs")}) {
    ExtensionContext bare{"/ext", "/home/u", none};
    EXPECT_EQ(expand_extension_placeholders("${user_config.dirs}", bare), "${user_config.dirs}");
  }
}

// A profile in a temporary folder: HOME and the XDG configuration folder under it.
class DiscoveryScan : public ::testing::Test {
 protected:
  // The members are initialized in the order they are declared, and each of the next three builds
  // on an earlier one, so they must not be reordered.
  TempDir dir;
  fs::path home = dir.path() / "home";
  fs::path config = home / ".config";
  // With HOME as the sole variable set, the configuration folder has to be worked out as .config
  // below it.
  EnvReader env = env_of({{"HOME", home.string()}});
};

TEST_F(DiscoveryScan, EmptyProfileFindsNothing) { EXPECT_TRUE(find_local_servers(env).empty()); }

TEST_F(DiscoveryScan, SingleFileSourcesInOrderWithDuplicatesKept) {
  // The files are written in the reverse of the expected order, so the order of the result can't
  // come from the order in which they were created.
  put(home / ".aws/amazonq/mcp.json", R"({"mcpServers": {"q": {"command": "q"}}})");
  put(config / "Code/User/globalStorage/rooveterinaryinc.roo-cline/settings/mcp_settings.json",
      R"({"mcpServers": {"roo": {"command": "r"}}})");
  put(config / "Code/User/globalStorage/saoudrizwan.claude-dev/settings/cline_mcp_settings.json",
      R"({"mcpServers": {"cline": {"command": "c", "disabled": true}}})");
  put(home / ".lmstudio/mcp.json", R"({"mcpServers": {"lm": {"url": "http://localhost:1234/mcp"}}})");
  // Cut off in the middle, so it contributes nothing and does not stop the sources after it.
  put(home / ".gemini/settings.json", R"({"mcpServers": {"broken": )");
  put(home / ".codeium/windsurf/mcp_config.json", R"({"mcpServers": {"files": {"command": "npx"}}})");
  // Has a comment and trailing commas, which shows that the scan reads these files leniently.
  // "web" stands first here but is listed after "files".
  put(home / ".cursor/mcp.json",
      "{\n // mine\n \"mcpServers\": {\"web\": {\"url\": \"http://h/mcp\"}, \"files\": {\"command\": \"npx\"},},\n}");
  put(config / "Claude/claude_desktop_config.json", R"({"mcpServers": {"desk": {"command": "d"}}, "other": 1})");

  auto list = find_local_servers(env);
  // "files" appears under both Cursor and Windsurf. The two have the same command and are still
  // kept as separate records.
  EXPECT_EQ(found(list), (std::vector<std::pair<std::string, std::string>>{{"Claude Desktop", "desk"},
                                                                           {"Cursor", "files"},
                                                                           {"Cursor", "web"},
                                                                           {"Windsurf", "files"},
                                                                           {"LM Studio", "lm"},
                                                                           {"Cline", "cline"},
                                                                           {"Roo Code", "roo"},
                                                                           {"Amazon Q", "q"}}));
  ASSERT_EQ(list.size(), 8u);
  EXPECT_EQ(list[1].sourcePath, (home / ".cursor/mcp.json").string());
  EXPECT_TRUE(list[5].disabled);
  // Compares the text to fix the order of the fields as well. An unset value is written as null
  // and an empty list as [], so no field is left out.
  EXPECT_EQ(to_json(list[4]).dump(),
            R"({"name":"lm","source":"LM Studio","sourcePath":")" + (home / ".lmstudio/mcp.json").string() +
                R"(","transport":"http","command":null,"args":[],"env":[],"cwd":null,"url":"http://localhost:1234/mcp",)"
                R"("headers":[],"description":null,"notes":[],"disabled":false})");
}

TEST_F(DiscoveryScan, DesktopExtensions) {
  const fs::path exts = config / "Claude/Claude Extensions";
  const fs::path settings = config / "Claude/Claude Extensions Settings";
  // The description and the disabled flag inside mcp_config are there to be overruled: the
  // description comes from the manifest and the state from the settings file.
  put(exts / "ant.dir.files/manifest.json", R"({
    "name": "files", "display_name": "File System", "version": "0.2.1", "description": "Reads files",
    "server": {"mcp_config": {"command": "node", "args": ["${__dirname}/server/index.js", "${user_config.dirs}"],
                              "env": {"ROOT": "${HOME}/work"}, "description": "ignored", "disabled": true}}
  })");
  // Settings are matched by name: the folder "ant.dir.files" belongs to "ant.dir.files.json". They
  // supply both the enabled state and the values for the placeholders.
  put(settings / "ant.dir.files.json", R"({"isEnabled": false, "userConfig": {"dirs": ["a", "b"]}})");
  put(exts / "b.other/manifest.json", R"({"display_name": 5, "name": "Other",
    "server": {"mcp_config": {"command": "${__dirname}/bin", "args": ["${user_config.dirs}"]}}})");
  // Has a server but no mcp_config, so there is nothing to start and the extension is skipped.
  put(exts / "c.noserver/manifest.json", R"({"name": "No server", "server": {"type": "node"}})");
  put(exts / "d.remote/manifest.json", R"({"name": "Remote", "server": {"mcp_config": {"url": "http://h/sse"}}})");
  put(settings / "d.remote.json", R"({"isEnabled": true})");
  put(exts / "e.broken/manifest.json", "{");
  // A file next to the extension folders, which must not be taken for one of them.
  put(exts / "stray.json", "{}");

  auto list = find_local_servers(env);
  // Of five folders and one stray file, three give a server: "c.noserver" has no configuration and
  // the manifest in "e.broken" can't be parsed.
  ASSERT_EQ(list.size(), 3u);
  const DiscoveredServer& files = list[0];
  EXPECT_EQ(files.name, "File System");
  EXPECT_EQ(files.source, "Claude Desktop extension");
  EXPECT_EQ(files.sourcePath, (exts / "ant.dir.files/manifest.json").string());
  // The first argument shows the folder filled in and the second the joined list from the user's
  // settings.
  EXPECT_EQ(files.args, (std::vector<std::string>{(exts / "ant.dir.files").string() + "/server/index.js", "a,b"}));
  EXPECT_EQ(files.env, (Pairs{{"ROOT", home.string() + "/work"}}));
  EXPECT_EQ(files.description, "Reads files");
  EXPECT_EQ(files.notes, std::vector<std::string>{"Extension version 0.2.1"});
  EXPECT_TRUE(files.disabled);

  const DiscoveredServer& other = list[1];
  EXPECT_EQ(other.name, "b.other");  // display_name present but not text
  EXPECT_EQ(other.command, (exts / "b.other").string() + "/bin");
  // This extension has no settings file, so its placeholder is left as written and it counts as
  // enabled.
  EXPECT_EQ(other.args, std::vector<std::string>{"${user_config.dirs}"});
  EXPECT_EQ(other.description, std::nullopt);
  EXPECT_TRUE(other.notes.empty());
  EXPECT_FALSE(other.disabled);

  EXPECT_EQ(list[2].name, "Remote");
  EXPECT_EQ(list[2].transport, "sse");
  EXPECT_FALSE(list[2].disabled);
}

TEST_F(DiscoveryScan, ClaudeCodeProjects) {
  const fs::path project = dir.path() / "work/app";
  put(project / ".mcp.json", R"({"mcpServers": {"local": {"command": "l"}}})");
  // Json reads a braced list as an object when each element is a pair that begins with text, hence
  // the doubled braces. The project keys cover a trailing slash, a Windows path, the root folder
  // and an entry whose mcpServers is not a map.
  Json doc = {{"mcpServers", {{"global", {{"command", "g"}}}}},
              {"projects",
               {{project.string() + "/", {{"mcpServers", {{"inner", {{"url", "http://h/mcp"}}}}}}},
                {"C:/work/app", {{"mcpServers", {{"win", {{"command", "w"}}}}}}},
                {"/", {{"mcpServers", {{"root", {{"command", "r"}}}}}}},
                {"x/..", {{"mcpServers", "none"}}}}}};
  put(home / ".claude.json", doc.dump());

  auto list = find_local_servers(env);
  // The projects come sorted by key, so "/" is ahead of the temporary folder and that is ahead of
  // "C:". The label is the last part of the path, with "/" standing for itself. For one project,
  // the servers named in .claude.json precede those of its own .mcp.json.
  EXPECT_EQ(found(list), (std::vector<std::pair<std::string, std::string>>{{"Claude Code", "global"},
                                                                           {"Claude Code \u00B7 /", "root"},
                                                                           {"Claude Code \u00B7 app", "inner"},
                                                                           {"Claude Code \u00B7 app", "local"},
                                                                           {"Claude Code \u00B7 app", "win"}}));
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[2].sourcePath, (home / ".claude.json").string());
  // Compared as a path and not as text, so a doubled separator after the trailing slash of the
  // project key makes no difference.
  EXPECT_EQ(fs::path(*list[3].sourcePath), project / ".mcp.json");
}

TEST_F(DiscoveryScan, AFileNestedTooDeepContributesNothing) {
  // About 400 kB: one server whose environment nests a hundred thousand levels.
  const fs::path project = dir.path() / "work/deep";
  // The text is valid JSON apart from its depth. "other" is shallow and would be usable, so its
  // absence below shows that the file is dropped as a whole.
  put(project / ".mcp.json", R"({"mcpServers": {"deep": {"command": "d", "env": {"K": )" +
                                 std::string(100000, '[') + std::string(100000, ']') +
                                 "}}, \"other\": {\"command\": \"o\"}}}");
  // An empty project entry is enough to have the .mcp.json in that folder read.
  put(home / ".claude.json", Json{{"projects", {{project.string(), Json::object()}}}}.dump());
  // Ordinary nesting in an environment value is no obstacle, and the scan goes on to this file
  // after the deep one.
  put(home / ".cursor/mcp.json",
      R"({"mcpServers": {"fine": {"command": "f", "env": {"K": [[["v"]]]}}}})");
  auto list = find_local_servers(env);
  EXPECT_EQ(found(list), (std::vector<std::pair<std::string, std::string>>{{"Cursor", "fine"}}));
}

TEST_F(DiscoveryScan, EditorsZedAndCodex) {
  // In mcp.json the servers stand at the top level, while settings.json nests them under "mcp".
  // Both count for the same editor and mcp.json is read first.
  put(config / "Code/User/mcp.json", "{\"servers\": {\"gh\": {\"type\": \"http\", \"url\": \"https://api/mcp\"}},}");
  put(config / "Code/User/settings.json",
      "{// editor settings\n \"mcp\": {\"servers\": {\"fs\": {\"command\": \"npx\"}}}, \"editor.fontSize\": 12,}");
  put(config / "Code - Insiders/User/settings.json", R"({"mcp": {"servers": {"ins": {"command": "i"}}}})");
  put(config / "VSCodium/User/mcp.json", R"({"servers": {"cod": {"command": "c"}}})");
  put(config / "zed/settings.json",
      R"({"context_servers": {"zs": {"command": {"path": "z", "args": ["--stdio"]}, "settings": {}}}})");
  // The tables are written with docs before api, but the result is sorted by name. A date in docs
  // costs nothing but that value, whereas the nan in bad drops the whole entry. "nothing" has
  // neither a command nor a URL.
  put(home / ".codex/config.toml", R"(
model = "x"
[mcp_servers.docs]
command = "npx"
args = ["-y", "docs", 3]
env = { PORT = 8080, DEBUG = true, RATIO = 1.5 }
enabled = false
since = 1979-05-27T07:32:00Z

[mcp_servers.api]
url = "https://h/sse/"

[mcp_servers.bad]
command = "x"
limit = nan

[mcp_servers.nothing]
note = "no command"
)");

  auto list = find_local_servers(env);
  EXPECT_EQ(found(list), (std::vector<std::pair<std::string, std::string>>{{"VS Code", "gh"},
                                                                           {"VS Code", "fs"},
                                                                           {"Code - Insiders", "ins"},
                                                                           {"VSCodium", "cod"},
                                                                           {"Zed", "zs"},
                                                                           {"Codex", "api"},
                                                                           {"Codex", "docs"}}));
  ASSERT_EQ(list.size(), 7u);
  EXPECT_EQ(list[0].sourcePath, (config / "Code/User/mcp.json").string());
  EXPECT_EQ(list[1].sourcePath, (config / "Code/User/settings.json").string());
  EXPECT_EQ(list[4].command, "z");
  // Zed's form with a command object goes through the same entry parser, so its path and args end
  // up in the usual fields.
  EXPECT_EQ(list[4].args, std::vector<std::string>{"--stdio"});
  EXPECT_EQ(list[5].transport, "sse");
  const DiscoveredServer& docs = list[6];
  EXPECT_EQ(docs.sourcePath, (home / ".codex/config.toml").string());
  EXPECT_EQ(docs.args, (std::vector<std::string>{"-y", "docs"}));
  // TOML numbers and booleans become text just as the JSON ones do, again sorted by name.
  EXPECT_EQ(docs.env, (Pairs{{"DEBUG", "true"}, {"PORT", "8080"}, {"RATIO", "1.5"}}));
  // Comes from enabled = false, so the flag works in TOML as it does in JSON.
  EXPECT_TRUE(docs.disabled);
}

TEST_F(DiscoveryScan, UnparsableTomlContributesNothing) {
  // TOML forbids defining a table twice, so the whole file fails to parse and the first, complete
  // definition is lost with it.
  put(home / ".codex/config.toml", "[mcp_servers.a]\ncommand = \"x\"\n[mcp_servers.a]\n");
  put(home / ".cursor/mcp.json", R"({"mcpServers": {"c": {"command": "c"}}})");
  EXPECT_EQ(found(find_local_servers(env)), (std::vector<std::pair<std::string, std::string>>{{"Cursor", "c"}}));
  // Valid TOML this time, but mcp_servers is an array and not a table. The one server left is
  // Cursor's.
  put(home / ".codex/config.toml", "mcp_servers = [1]\n");
  EXPECT_EQ(find_local_servers(env).size(), 1u);
}

TEST_F(DiscoveryScan, WindowsVariablesTakePrecedence) {
  // Both sets of folders exist and hold different servers, so the names in the result tell which
  // variable was followed.
  const fs::path profile = dir.path() / "profile";
  const fs::path appdata = dir.path() / "appdata";
  put(profile / ".cursor/mcp.json", R"({"mcpServers": {"win-cursor": {"command": "c"}}})");
  put(home / ".cursor/mcp.json", R"({"mcpServers": {"linux-cursor": {"command": "c"}}})");
  put(appdata / "Claude/claude_desktop_config.json", R"({"mcpServers": {"win-desk": {"command": "d"}}})");
  put(config / "Claude/claude_desktop_config.json", R"({"mcpServers": {"linux-desk": {"command": "d"}}})");
  put(appdata / "Zed/settings.json", R"({"context_servers": {"win-zed": {"command": "z"}}})");

  // USERPROFILE wins over HOME for files in the home folder, and APPDATA over .config for
  // application settings. The linux-* servers must therefore be missing.
  auto list = find_local_servers(
      env_of({{"HOME", home.string()}, {"USERPROFILE", profile.string()}, {"APPDATA", appdata.string()}}));
  EXPECT_EQ(found(list), (std::vector<std::pair<std::string, std::string>>{
                            {"Claude Desktop", "win-desk"}, {"Cursor", "win-cursor"}, {"Zed", "win-zed"}}));

  // XDG_CONFIG_HOME moves the configuration folder.
  const fs::path xdg = dir.path() / "xdg";
  put(xdg / "Claude/claude_desktop_config.json", R"({"mcpServers": {"xdg-desk": {"command": "d"}}})");
  // The file under .config still exists but is no longer looked at. Cursor's file is found through
  // HOME, which XDG_CONFIG_HOME does not affect.
  list = find_local_servers(env_of({{"HOME", home.string()}, {"XDG_CONFIG_HOME", xdg.string()}}));
  EXPECT_EQ(found(list), (std::vector<std::pair<std::string, std::string>>{{"Claude Desktop", "xdg-desk"},
                                                                           {"Cursor", "linux-cursor"}}));
}

TEST_F(DiscoveryScan, WithoutAHomeFolderHomeFilesAreRelativeToTheWorkingDirectory) {
  const fs::path appdata = dir.path() / "appdata";
  put(dir.path() / ".cursor/mcp.json", R"({"mcpServers": {"here": {"command": "c"}}})");
  put(appdata / "Claude/claude_desktop_config.json", R"({"mcpServers": {"desk": {"command": "d"}}})");
  // The working directory belongs to the whole process, so it is remembered here and put back
  // before the results are checked. A failed ASSERT can then not leave later tests in the
  // temporary folder.
  const fs::path before = fs::current_path();
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  // Neither HOME nor USERPROFILE is set. APPDATA still gives the application folder, so just the
  // files of the home folder become relative.
  auto list = find_local_servers(env_of({{"APPDATA", appdata.string()}}));
  fs::current_path(before);
  EXPECT_EQ(found(list), (std::vector<std::pair<std::string, std::string>>{{"Claude Desktop", "desk"},
                                                                           {"Cursor", "here"}}));
  ASSERT_EQ(list.size(), 2u);
  // The recorded path stays relative as well and is not resolved against the working directory.
  EXPECT_EQ(list[1].sourcePath, ".cursor/mcp.json");
}

}  // namespace
}  // namespace zembra::mcp
