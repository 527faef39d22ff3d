#include "app/permissions.hpp"

#include <stdexcept>

#include "lib/json.hpp"
#include "lib/text.hpp"

namespace zembra {

extern const std::string_view kPermissionsJson;

namespace {


// Length of the UTF-8 character starting at `pos`: the byte itself and the continuation
// bytes after it, so `?` and `*` never stop inside a character.
std::size_t char_length(std::string_view text, std::size_t pos) {
  std::size_t end = pos + 1;
  while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  return end - pos;
}

std::vector<GlobPattern> patterns_from(const Json& list) {
  std::vector<GlobPattern> out;
  // get_ref rather than plain iteration: iterating a lone string or object would accept it.
  for (const Json& p : list.get_ref<const Json::array_t&>()) out.emplace_back(p.get<std::string>());
  return out;
}

void check_name(const std::string& name, std::string_view what) {
  if (name.empty()) throw std::runtime_error("permission table: empty " + std::string(what));
  if (name.find('|') != std::string::npos)
    throw std::runtime_error("permission table: " + std::string(what) + " \"" + name +
                             "\" contains \"|\"");
}

std::vector<Json> scope_entries(const Json& scope, const char* side) {
  std::vector<Json> out;
  Json list = scope.value(side, Json::array());
  for (const Json& entry : list.get_ref<const Json::array_t&>()) {
    if (!entry.is_object())
      throw std::runtime_error("permission table: scope entry is not an object: " + entry.dump());
    out.push_back(entry);
  }
  return out;
}

Scope scope_from(const Json& j) {
  return Scope{scope_entries(j, "allow"), scope_entries(j, "deny")};
}

// Reads {group: [command, ...]} into one grant per command, named "group|command".
PermissionTable::Grants grants_from(const Json& groups, const CommandGrant& grant) {
  if (!groups.is_object())
    throw std::runtime_error("permission table: commands are not grouped in an object: " +
                             groups.dump());
  PermissionTable::Grants out;
  for (const auto& [group, commands] : groups.items()) {
    check_name(group, "group name");
    for (const Json& command : commands.get_ref<const Json::array_t&>()) {
      const std::string& name = command.get_ref<const std::string&>();
      check_name(name, "command name in group " + group);
      auto [it, added] = out.try_emplace(group + "|" + name);
      if (!added) throw std::runtime_error("permission table: " + it->first + " listed twice");
      it->second.push_back(grant);
    }
  }
  return out;
}

bool matches_any(const std::vector<GlobPattern>& patterns, std::string_view text) {
  for (const GlobPattern& p : patterns)
    if (p.matches(text)) return true;
  return false;
}

// True when `entry` is {"url": pattern, ...} and the pattern matches the whole URL.
bool url_entry_matches(const Json& entry, std::string_view url) {
  auto it = entry.find("url");
  return it != entry.end() && it->is_string() &&
         GlobPattern(it->get_ref<const std::string&>()).matches(url);
}

}  // namespace

GlobPattern::GlobPattern(std::string_view pattern) : text_(pattern) {
  for (std::size_t i = 0; i < pattern.size(); i += char_length(pattern, i)) {
    char c = pattern[i];
    if (c == '*') {
      // A run of stars matches what one star does; keeping one spares the matcher work.
      if (tokens_.empty() || tokens_.back().kind != Token::Kind::AnyRun)
        tokens_.push_back({Token::Kind::AnyRun, {}});
    } else if (c == '?') {
      tokens_.push_back({Token::Kind::AnyOne, {}});
    } else {
      if (tokens_.empty() || tokens_.back().kind != Token::Kind::Literal)
        tokens_.push_back({Token::Kind::Literal, {}});
      tokens_.back().literal += pattern.substr(i, char_length(pattern, i));
    }
  }
}

bool GlobPattern::matches(std::string_view text) const {
  // Greedy scan that backtracks only to the latest star: whatever an earlier star matched
  // can stay, because the tokens after the latest star are tried at every later position.
  // This keeps the match linear in practice with no recursion.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t t = 0, i = 0;
  std::size_t star_token = kNone, star_end = 0;
  while (i < text.size() || t < tokens_.size()) {
    if (t < tokens_.size()) {
      const Token& tok = tokens_[t];
      if (tok.kind == Token::Kind::AnyRun) {
        star_token = t++;
        star_end = i;
        continue;
      }
      if (tok.kind == Token::Kind::AnyOne && i < text.size()) {
        i += char_length(text, i);
        ++t;
        continue;
      }
      if (tok.kind == Token::Kind::Literal && text.substr(i).starts_with(tok.literal)) {
        i += tok.literal.size();
        ++t;
        continue;
      }
    }
    if (star_token == kNone || star_end >= text.size()) return false;
    star_end += char_length(text, star_end);
    i = star_end;
    t = star_token + 1;
  }
  return true;
}

PermissionTable PermissionTable::from_json(std::string_view text) {
  Json j = Json::parse(text);
  CommandGrant grant;
  grant.windows = patterns_from(j.value("windows", Json::array()));
  grant.webviews = patterns_from(j.value("webviews", Json::array()));
  grant.local = j.value("local", true);

  PermissionTable table;
  // Held in locals: a range-for over items() of a temporary would outlive the temporary.
  Json command_scopes = j.value("commandScopes", Json::object());
  Json group_scopes = j.value("groupScopes", Json::object());
  for (const auto& [name, scope] : command_scopes.items())
    table.command_scopes_.emplace(name, scope_from(scope));
  for (const auto& [group, scope] : group_scopes.items()) {
    check_name(group, "group name");
    table.group_scopes_.emplace(group, scope_from(scope));
  }
  table.allowed_ = grants_from(j.at("allow"), grant);
  table.denied_ = grants_from(j.value("deny", Json::object()), grant);
  for (auto& [name, grants] : table.allowed_)
    if (table.command_scopes_.contains(name))
      for (CommandGrant& g : grants) g.scope = name;
  return table;
}

const Scope* PermissionTable::group_scope(std::string_view group) const {
  auto it = group_scopes_.find(group);
  return it == group_scopes_.end() ? nullptr : &it->second;
}

const Scope* PermissionTable::command_scope(std::string_view full_name) const {
  auto it = command_scopes_.find(full_name);
  return it == command_scopes_.end() ? nullptr : &it->second;
}

PermissionTable load_permission_table() { return PermissionTable::from_json(kPermissionsJson); }

Status check_access(const PermissionTable& table, std::string_view full_name,
                    std::string_view window_label, std::string_view webview_label,
                    bool local_page) {
  std::string refused = "Command " + clip_text(full_name) + " is not allowed for window \"" +
                        clip_text(window_label) + "\"";
  if (table.denied().contains(full_name)) return std::unexpected(refused);
  auto it = table.allowed().find(full_name);
  if (it == table.allowed().end()) return std::unexpected(refused);

  bool any_for_this_origin = false;
  for (const CommandGrant& g : it->second) {
    if (g.local && !local_page) continue;
    any_for_this_origin = true;
    if (matches_any(g.webviews, webview_label) || matches_any(g.windows, window_label)) return {};
  }
  if (!any_for_this_origin)
    return std::unexpected("Command " + clip_text(full_name) +
                           " is not allowed for pages from outside the application");
  return std::unexpected(refused);
}

Status check_open_url(const PermissionTable& table, std::string_view url,
                      std::optional<std::string_view> with) {
  bool allowed = false;
  // An application named by the page is never trusted: only the desktop's default handler
  // opens URLs.
  if (const Scope* scope = table.group_scope("opener"); scope && !with) {
    for (const Json& entry : scope->allow) allowed = allowed || url_entry_matches(entry, url);
    for (const Json& entry : scope->deny) allowed = allowed && !url_entry_matches(entry, url);
  }
  if (allowed) return {};
  std::string text = "Not allowed to open url " + clip_text(url);
  if (with) text += " with " + clip_text(*with);
  return std::unexpected(text);
}

}  // namespace zembra
