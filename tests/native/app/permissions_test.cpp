#include "app/permissions.hpp"

#include <gtest/gtest.h>

#include "lib/json.hpp"

namespace zembra {

extern const std::string_view kPermissionsJson;

namespace {


// Commands a page of the application must not reach, including near misses of granted names.
constexpr std::string_view kRefused[] = {"window|minimize",
                                         "window|set_size",
                                         "window|start_dragging",
                                         "window|create",
                                         "window|destroy",
                                         "process|exit",
                                         "opener|open_path",
                                         "app|exit",
                                         "webview|print",
                                         "window|Set_title",
                                         "window|set_title ",
                                         " window|set_title",
                                         "window|set_*",
                                         "window|*",
                                         "set_title",
                                         "window|",
                                         "|set_title",
                                         "window",
                                         "",
                                         "window||set_title"};

std::vector<std::string> granted_names(const PermissionTable& table) {
  std::vector<std::string> names;
  for (const auto& [name, grants] : table.allowed()) names.push_back(name);
  return names;
}

TEST(PermissionTable, GroupsAndCounts) {
  PermissionTable table = load_permission_table();
  std::map<std::string, int> per_group;
  for (const auto& [name, grants] : table.allowed()) ++per_group[name.substr(0, name.find('|'))];
  EXPECT_EQ(per_group, (std::map<std::string, int>{{"app", 8},
                                                   {"dialog", 3},
                                                   {"event", 4},
                                                   {"image", 5},
                                                   {"menu", 22},
                                                   {"opener", 2},
                                                   {"path", 8},
                                                   {"process", 1},
                                                   {"resources", 1},
                                                   {"tray", 12},
                                                   {"updater", 4},
                                                   {"webview", 6},
                                                   {"window", 32}}));
  EXPECT_EQ(table.allowed().size(), 108u);
  EXPECT_TRUE(table.denied().empty());
  EXPECT_NE(table.group_scope("opener"), nullptr);
  EXPECT_EQ(table.group_scope("window"), nullptr);
}

TEST(PermissionTable, EveryGrantIsForTheTwoWindowsAndLocalPagesOnly) {
  PermissionTable table = load_permission_table();
  for (const auto& [name, grants] : table.allowed()) {
    ASSERT_EQ(grants.size(), 1u) << name;
    const CommandGrant& g = grants[0];
    std::vector<std::string> windows;
    for (const GlobPattern& p : g.windows) windows.push_back(p.text());
    EXPECT_EQ(windows, (std::vector<std::string>{"console", "main"})) << name;
    EXPECT_TRUE(g.webviews.empty()) << name;
    EXPECT_TRUE(g.local) << name;
    EXPECT_FALSE(g.scope) << name;
    EXPECT_EQ(table.command_scope(name), nullptr) << name;
  }
}

TEST(PermissionTable, WhatTheMainWindowMayCall) {
  PermissionTable table = load_permission_table();
  // One command of every group, picking the long and unusual names a typo would hit.
  for (std::string_view name :
       {"window|set_title", "window|internal_toggle_maximize", "window|unminimize", "app|version",
        "app|supports_multiple_windows", "dialog|open", "event|emit_to", "image|from_bytes",
        "menu|set_as_windows_menu_for_nsapp", "opener|open_url", "opener|reveal_item_in_dir",
        "path|resolve_directory", "process|restart", "resources|close",
        "tray|set_icon_with_as_template", "updater|download_and_install",
        "webview|internal_toggle_devtools"}) {
    Status s = check_access(table, name, "main", "main", true);
    EXPECT_TRUE(s) << name << ": " << s.error();
  }
  for (std::string_view name : kRefused)
    EXPECT_FALSE(check_access(table, name, "main", "main", true)) << '"' << name << '"';
}

TEST(PermissionTable, TheConsoleGetsTheSameAnswersAsMain) {
  PermissionTable table = load_permission_table();
  std::vector<std::string> names = granted_names(table);
  names.insert(names.end(), std::begin(kRefused), std::end(kRefused));
  for (const std::string& name : names)
    EXPECT_EQ(check_access(table, name, "console", "console", true).has_value(),
              check_access(table, name, "main", "main", true).has_value())
        << '"' << name << '"';
}

TEST(PermissionTable, OtherWindowsAreRefusedEverything) {
  PermissionTable table = load_permission_table();
  for (const std::string& name : granted_names(table)) {
    for (std::string_view label : {"Main", "main ", " main", "mai", "consoles", "oauth-1", "*", ""})
      EXPECT_FALSE(check_access(table, name, label, label, true)) << name << " \"" << label << '"';
    // Without webview patterns only the window decides: a webview named "main" inside
    // another window gains nothing.
    EXPECT_FALSE(check_access(table, name, "oauth-1", "main", true)) << name;
    EXPECT_TRUE(check_access(table, name, "main", "oauth-1", true)) << name;
  }
}

TEST(PermissionTable, PagesFromOutsideTheApplicationAreRefusedEverything) {
  PermissionTable table = load_permission_table();
  for (const std::string& name : granted_names(table))
    for (std::string_view label : {"main", "console"})
      EXPECT_FALSE(check_access(table, name, label, label, false)) << name << " in " << label;
}

TEST(PermissionTable, RefusalsNameTheCommandAndTheReason) {
  PermissionTable table = load_permission_table();
  struct Case {
    std::string_view name, window;
    bool local;
    std::string_view text;
  };
  for (auto [name, window, local, text] :
       {Case{"window|minimize", "main", true,
             "Command window|minimize is not allowed for window \"main\""},
        {"window|set_title", "oauth-1", true,
         "Command window|set_title is not allowed for window \"oauth-1\""},
        {"window|set_title", "main", false,
         "Command window|set_title is not allowed for pages from outside the application"}}) {
    Status s = check_access(table, name, window, window, local);
    ASSERT_FALSE(s) << name;
    EXPECT_EQ(s.error(), text);
  }
}

TEST(PermissionTable, GrantsFollowTheDataAndDenialWins) {
  Json j = {{"windows", {"tool-*"}},
            {"webviews", {"panel"}},
            {"local", false},
            {"allow", {{"window", {"close", "title"}}}},
            {"deny", {{"window", {"close"}}}},
            {"commandScopes", {{"window|title", {{"allow", {{{"max", 10}}}}}}}}};
  PermissionTable table = PermissionTable::from_json(j.dump());
  struct Case {
    std::string_view name, window, webview;
    bool local, allowed;
  };
  for (auto [name, window, webview, local, allowed] :
       {Case{"window|title", "tool-1", "x", true, true},
        {"window|title", "tool-", "x", false, true},
        {"window|title", "x", "panel", false, true},
        {"window|title", "tools", "x", true, false},
        {"window|title", "main", "main", true, false},
        {"window|close", "tool-1", "panel", true, false}})
    EXPECT_EQ(check_access(table, name, window, webview, local).has_value(), allowed)
        << name << " window " << window << " webview " << webview;
  EXPECT_EQ(table.allowed().at("window|title")[0].scope, "window|title");
  ASSERT_NE(table.command_scope("window|title"), nullptr);
  EXPECT_EQ(table.command_scope("window|title")->allow.at(0).at("max"), 10);
  EXPECT_FALSE(table.allowed().at("window|close")[0].scope);
}

TEST(PermissionTable, MalformedTablesThrow) {
  for (std::string_view text : {
           R"({)",
           R"([])",
           R"({"windows": ["main"]})",
           R"({"allow": [["close"]]})",
           R"({"allow": {}, "deny": ["window|close"]})",
           R"({"allow": {"window": "close"}})",
           R"({"allow": {"window": [1]}})",
           R"({"allow": {"window": [""]}})",
           R"({"allow": {"": ["close"]}})",
           R"({"allow": {"window": ["a|b"]}})",
           R"({"allow": {"win|dow": ["close"]}})",
           R"({"allow": {"window": ["close", "close"]}})",
           R"({"windows": "main", "allow": {}})",
           R"({"windows": [1], "allow": {}})",
           R"({"local": "yes", "allow": {}})",
           R"({"allow": {}, "groupScopes": {"opener": {"allow": ["https://*"]}}})",
           R"({"allow": {}, "groupScopes": {"opener": []}})",
           R"({"allow": {}, "groupScopes": {"opener": {"allow": {"a": {"url": "x"}}}}})",
       })
    EXPECT_THROW(PermissionTable::from_json(text), std::exception) << text;
  EXPECT_NO_THROW(PermissionTable::from_json(R"({"allow": {}})"));
}

TEST(Opener, WhichUrlsMayBeOpened) {
  PermissionTable table = load_permission_table();
  struct Case {
    std::string_view url;
    bool allowed;
  };
  for (auto [url, allowed] : {Case{"https://example.com", true},
                              {"https://example.com/docs/a/b?q=1&r=%20#section-2", true},
                              {"http://localhost:1460/", true},
                              {"http://x", true},
                              {"mailto:someone@example.com", true},
                              {"mailto:a@b?subject=Hi%20there", true},
                              {"tel:+1-555-0100", true},
                              {"file:///etc/passwd", false},
                              {"ftp://x", false},
                              {"example.com", false},
                              {"HTTPS://x", false},
                              {"Mailto:a@b", false},
                              {"javascript:alert(1)", false},
                              {" https://x", false},
                              {"https:/x", false},
                              {"data:text/html,https://x", false},
                              {"", false}}) {
    Status s = check_open_url(table, url, std::nullopt);
    EXPECT_EQ(s.has_value(), allowed) << '"' << url << '"';
    if (!s) {
      EXPECT_EQ(s.error(), "Not allowed to open url " + std::string(url));
    }
  }
}

TEST(Opener, NamingAnApplicationIsRefused) {
  PermissionTable table = load_permission_table();
  Status s = check_open_url(table, "https://example.com/", "firefox");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "Not allowed to open url https://example.com/ with firefox");
  EXPECT_FALSE(check_open_url(table, "https://example.com/", ""));
}

TEST(Opener, DenyEntriesWinAndNoScopeAllowsNothing) {
  Json j = Json::parse(kPermissionsJson);
  j["groupScopes"]["opener"]["deny"] = {{{"url", "https://*.internal/*"}}};
  PermissionTable table = PermissionTable::from_json(j.dump());
  EXPECT_FALSE(check_open_url(table, "https://build.internal/x", std::nullopt));
  EXPECT_TRUE(check_open_url(table, "https://example.com/x", std::nullopt));

  j["groupScopes"].erase("opener");
  table = PermissionTable::from_json(j.dump());
  EXPECT_FALSE(check_open_url(table, "https://example.com/x", std::nullopt));
}

TEST(GlobPattern, WholeTextCaseSensitiveMatching) {
  struct Case {
    std::string_view pattern, text;
    bool matches;
  };
  for (auto [pattern, text, matches] : {
           // No wildcard: only the identical text.
           Case{"main", "main", true},
           {"main", "Main", false},
           {"main", "main ", false},
           {"main", "mai", false},
           {"main", "xmain", false},
           {"", "", true},
           {"", "a", false},
           // `*` spans any run, "/" included, and may be empty.
           {"*", "", true},
           {"*", "a/b/c", true},
           {"https://*", "https://example.com/a/b?c#d", true},
           {"https://*", "http://example.com", false},
           {"a*b", "ab", true},
           {"a*b", "a/x/b", true},
           {"a*b", "abc", false},
           {"a*b*c", "axbxbxc", true},
           {"a*b*c", "acb", false},
           {"*.json", "x.json.json", true},
           {"*.json", "x.json.bak", false},
           {"**", "abc", true},
           {"a*", "A", false},
           // `?` is exactly one character, a multi-byte one too.
           {"?", "a", true},
           {"?", "", false},
           {"?", "ab", false},
           {"a?c", "a/c", true},
           {"a?c",
            "a\xC3\xA9"
            "c",
            true},
           {"?", "\xC3\xA9", true},
           {"??", "\xC3\xA9", false},
           {"*?", "", false},
           {"*?", "a", true},
           // Brackets and backslashes are plain characters.
           {"[ab]", "[ab]", true},
           {"[ab]", "a", false},
           {"a\\*", "a\\xyz", true},
           // Many stars against a near miss must still end quickly.
           {"*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
       })
    EXPECT_EQ(GlobPattern(pattern).matches(text), matches)
        << "pattern \"" << pattern << "\" text \"" << text << '"';
}

}  // namespace
}  // namespace zembra
