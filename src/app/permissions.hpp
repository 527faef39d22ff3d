// Which of the shell's built-in commands ("group|command") a page may call, and where it may open
// URLs.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"

namespace zembra {

// A label or URL pattern, parsed once. It matches a whole text, case-sensitively: `*` matches
// any run of characters ("/" included), `?` exactly one UTF-8 character, and every other
// character only itself ("[" and "\" have no special meaning). The empty pattern matches
// only the empty text. Immutable, so safe to share between threads.
class GlobPattern {
 public:
  explicit GlobPattern(std::string_view pattern);

  bool matches(std::string_view text) const;
  const std::string& text() const { return text_; }

 private:
  struct Token {
    enum class Kind { Literal, AnyOne, AnyRun } kind;
    std::string literal;  // Kind::Literal only
  };

  std::string text_;
  std::vector<Token> tokens_;
};

// One permission for a command: the pages it covers are those in a window matching one of
// `windows` or a webview matching one of `webviews`, and only pages of the application itself
// when `local` is set.
struct CommandGrant {
  std::vector<GlobPattern> windows;
  std::vector<GlobPattern> webviews;
  bool local = true;
  // Key of the command scope that narrows what the command may touch; none when unrestricted.
  std::optional<std::string> scope;
};

// Values a command or group may work on; each entry is an object such as {"url": "https://*"}.
// A value matched by a `deny` entry is refused even when an `allow` entry matches it too.
struct Scope {
  std::vector<nlohmann::json> allow, deny;
};

// The permission table, keyed by full command name ("window|set_title"). Immutable once built,
// so one instance may be read from any thread.
class PermissionTable {
 public:
  using Grants = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

  // Builds the table from its JSON form (config/permissions.json):
  //   {"windows": [label patterns], "webviews": [label patterns], "local": bool,
  //    "allow": {group: [command, ...]}, "deny": {group: [command, ...]},
  //    "commandScopes": {"group|command": {"allow": [...], "deny": [...]}},
  //    "groupScopes": {group: {"allow": [...], "deny": [...]}}}
  // Every listed command gets one grant for the top-level windows, webviews and `local`
  // ("local" defaults to true, the rest to none). Only "allow" is required.
  // Throws std::exception on text that is not JSON, members of the wrong type, empty names,
  // names containing "|", a command listed twice in one group, or a scope entry that is not
  // an object.
  static PermissionTable from_json(std::string_view text);

  // Commands a matching caller may call.
  const Grants& allowed() const { return allowed_; }
  // Commands refused to every caller, checked before `allowed()`.
  const Grants& denied() const { return denied_; }
  // The scope of one group ("opener"), or nullptr when the group has none.
  const Scope* group_scope(std::string_view group) const;
  // The scope named by a grant's `scope`, or nullptr when there is none.
  const Scope* command_scope(std::string_view full_name) const;

 private:
  Grants allowed_;
  Grants denied_;
  std::map<std::string, Scope, std::less<>> command_scopes_;
  std::map<std::string, Scope, std::less<>> group_scopes_;
};

// The table compiled into the program from config/permissions.json. Throws on a malformed
// table, which the tests rule out.
PermissionTable load_permission_table();

// Whether the page in `webview_label`, inside `window_label`, may call the built-in command
// `full_name`. `local_page` is true for pages the application serves itself. A denied command
// is refused; otherwise the call is allowed when one of the command's grants covers the page.
// The error names the command and the window, or says the page is not the application's own.
Status check_access(const PermissionTable& table, std::string_view full_name,
                    std::string_view window_label, std::string_view webview_label, bool local_page);

// Whether a page may ask the desktop to open `url`, in the application `with` when given.
// Allowed when an allow entry of the "opener" group scope has a "url" pattern matching the
// whole URL, no deny entry matches it, and no application is named. The error names the URL
// (and the application when given).
Status check_open_url(const PermissionTable& table, std::string_view url,
                      std::optional<std::string_view> with);

}  // namespace zembra
