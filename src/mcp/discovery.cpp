/*
 * Collects MCP server entries from other programs' configuration files as DiscoveredServer
 * records, which to_json can write out. find_local_servers drives the scan: each source is read
 * into a JSON value, its server map is located with member(), and parse_server_entry decides on
 * each entry. TOML is converted to JSON first so that it passes through the same entry parser.
 * Results gather in one vector passed by reference, so the order of the reads is the order of the
 * list. Input that cannot be read or parsed is skipped without a report.
 */
#include "mcp/discovery.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <system_error>

#include <toml++/toml.h>

#include "lib/json.hpp"
#include "lib/json_parse.hpp"
#include "lib/text.hpp"
#include "lib/files.hpp"

namespace zembra::mcp {
namespace {


OrderedJson text_or_null(const std::optional<std::string>& s) { return s ? OrderedJson(*s) : OrderedJson(nullptr); }

// Each pair becomes a two-element array, as in [["A","1"]], and not an object member, so order and
// repeated names survive.
OrderedJson pairs(const Pairs& list) {
  OrderedJson out = OrderedJson::array();
  for (const auto& [name, value] : list) out.push_back(OrderedJson::array({name, value}));
  return out;
}

}  // namespace

OrderedJson to_json(const DiscoveredServer& s) {
  OrderedJson out = OrderedJson::object();
  out["name"] = s.name;
  out["source"] = s.source;
  out["sourcePath"] = text_or_null(s.sourcePath);
  out["transport"] = s.transport;
  out["command"] = text_or_null(s.command);
  out["args"] = s.args;
  out["env"] = pairs(s.env);
  out["cwd"] = text_or_null(s.cwd);
  out["url"] = text_or_null(s.url);
  out["headers"] = pairs(s.headers);
  out["description"] = text_or_null(s.description);
  out["notes"] = s.notes;
  out["disabled"] = s.disabled;
  return out;
}

}  // namespace zembra::mcp

namespace zembra::mcp {
namespace {

namespace fs = std::filesystem;

std::string display(const fs::path& path) { return utf8_lossy(path.native()); }

// The member `key` of `value` when `value` is an object that has it.
const Json* member(const Json* value, const char* key) {
  // Accepting null lets lookups be chained, as in member(member(&doc, "mcp"), "servers"), with one
  // check at the end. The result points into `value`, so the document must outlive it.
  if (!value || !value->is_object()) return nullptr;
  auto it = value->find(key);
  return it == value->end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const Json& value, const char* key) {
  const Json* m = member(&value, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

// The replace handler matters: by default dump throws on text that is not valid UTF-8.
std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::optional<Json> parse_strict(std::string_view text) {
  Json value = parse_json_or_discarded(text);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// `text` without its // and /* */ comments; strings are kept whole, escapes included.
std::string strip_comments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      out += c;
      // The character after a backslash is copied along with it, so an escaped quote does not end
      // the string.
      if (c == '\\' && i + 1 < text.size()) {
        out += text[++i];
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      std::size_t end = text.find('\n', i);
      // A comment that runs to the end of the text leaves nothing more to copy.
      if (end == std::string_view::npos) break;
      i = end - 1;  // the line feed itself is kept
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      std::size_t end = text.find("*/", i + 2);
      if (end == std::string_view::npos) break;
      // Stops on the final '/', which the loop's ++i then steps over.
      i = end + 1;
    } else {
      out += c;
      if (c == '"') in_string = true;
    }
  }
  return out;
}

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// `text` without the commas that directly precede a closing bracket (white space between them
// allowed). Strings are tracked with their escapes, so a string ending in an escaped
// backslash ends where JSON says it does.
std::string strip_trailing_commas(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      out += c;
      if (c == '\\' && i + 1 < text.size()) {
        out += text[++i];
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == ',') {
      std::size_t j = i + 1;
      while (j < text.size() && is_json_space(text[j])) ++j;
      // Only the comma is dropped; the white space after it is copied on later turns, so "[1, ]"
      // becomes "[1 ]". One comma goes per bracket: "[1,,]" becomes "[1,]", which the strict
      // parser still refuses.
      if (j < text.size() && (text[j] == '}' || text[j] == ']')) continue;
    }
    out += c;
    if (c == '"') in_string = true;
  }
  return out;
}

// An object's members as [name, value] pairs in key order; values that are not text as their
// compact JSON. Anything but an object gives none.
Pairs to_pairs(const Json* value) {
  Pairs out;
  if (!value || !value->is_object()) return out;
  // A number such as 8080 becomes "8080" and a null becomes "null", so no member is lost.
  for (const auto& [key, v] : value->items()) out.emplace_back(key, v.is_string() ? v.get<std::string>() : compact(v));
  return out;
}

// Unlike to_pairs, this drops elements that are not text: ["-p", 80] gives just "-p". Order is
// kept.
std::vector<std::string> text_elements(const Json* value) {
  std::vector<std::string> out;
  if (!value || !value->is_array()) return out;
  for (const Json& v : *value)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // An empty pattern matches at every position, so the loop below would not end.
  if (from.empty()) return;
  // The search resumes behind the inserted text. A replacement that contains `from` is therefore
  // not expanded again, which also keeps the loop finite.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// The name a project folder is listed under: its last component when that is a plain name,
// else the folder text as written.
std::string project_name(const std::string& folder) {
  // "/home/me/app/" gives "app". The size check keeps a lone "/", whose last component is empty,
  // so the folder text itself is returned.
  std::string_view trimmed = folder;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
  std::size_t slash = trimmed.rfind('/');
  std::string_view last = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return folder;
  return std::string(last);
}

// One row of the scan table: `label` becomes the source of the records, and `relative` is appended
// to the base folder that `roaming` selects.
struct ConfigFile {
  const char* label;
  bool roaming;  // else under the home folder
  const char* relative;
};

// The files that hold one server map under "mcpServers", read first and in this order.
constexpr ConfigFile kConfigFiles[] = {
    {"Claude Desktop", true, "Claude/claude_desktop_config.json"},
    {"Cursor", false, ".cursor/mcp.json"},
    {"Windsurf", false, ".codeium/windsurf/mcp_config.json"},
    {"Gemini CLI", false, ".gemini/settings.json"},
    {"LM Studio", false, ".lmstudio/mcp.json"},
    {"Cline", true, "Code/User/globalStorage/saoudrizwan.claude-dev/settings/cline_mcp_settings.json"},
    {"Roo Code", true, "Code/User/globalStorage/rooveterinaryinc.roo-cline/settings/mcp_settings.json"},
    {"Amazon Q", false, ".aws/amazonq/mcp.json"},
};

// Each entry of the extensions folder is expected to hold a manifest.json with the server entry
// under server.mcp_config. The user's choices lie in a parallel settings folder, in a file named
// after the extension's folder. Missing settings do not drop the extension; a missing manifest
// does.
void read_desktop_extensions(const fs::path& roaming, const fs::path& home, std::vector<DiscoveredServer>& out) {
  const fs::path folder = roaming / "Claude/Claude Extensions";
  const fs::path settings_folder = roaming / "Claude/Claude Extensions Settings";
  std::vector<fs::path> entries;
  std::error_code ec;
  // The error_code form reports a missing folder through `ec` where the plain constructor would
  // throw.
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  // increment(ec) is used because ++ throws on a read error. Entries gathered before an error are
  // still processed.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  // The listing's own order is whatever the file system keeps; sort it so the list is stable.
  std::sort(entries.begin(), entries.end());

  for (const fs::path& dir : entries) {
    const fs::path manifest_path = dir / "manifest.json";
    std::optional<Json> manifest = read_lenient_json(manifest_path);
    if (!manifest) continue;
    const Json* config = member(member(&*manifest, "server"), "mcp_config");
    if (!config) continue;

    const std::string id = display(dir.filename());
    // The suffix is added to the whole folder name: "my.ext" looks for "my.ext.json", where
    // replace_extension would give "my.json".
    std::optional<Json> settings = read_lenient_json(settings_folder / (dir.filename().native() + ".json"));
    const Json* user_config = settings ? member(&*settings, "userConfig") : nullptr;

    std::string name = id;
    // A display_name that is present but not text falls back to the folder name, not to "name".
    if (member(&*manifest, "display_name"))
      name = text_member(*manifest, "display_name").value_or(id);
    else
      name = text_member(*manifest, "name").value_or(id);

    std::optional<DiscoveredServer> server = parse_server_entry(name, *config, "Claude Desktop extension", manifest_path);
    if (!server) continue;
    // Placeholders are expanded in the parsed strings, not in the raw file, so quotes or
    // backslashes in a setting cannot break the JSON. Only the command, arguments and env values
    // are expanded.
    ExtensionContext context{dir, home, user_config ? *user_config : Json(nullptr)};
    if (server->command) server->command = expand_extension_placeholders(*server->command, context);
    for (std::string& arg : server->args) arg = expand_extension_placeholders(arg, context);
    for (auto& [key, value] : server->env) value = expand_extension_placeholders(value, context);
    server->description = text_member(*manifest, "description");
    const Json* enabled = settings ? member(&*settings, "isEnabled") : nullptr;
    // Overwrites what parse_server_entry took from the entry: only a boolean false in the settings
    // file disables an extension, and without that file it counts as enabled.
    server->disabled = enabled && enabled->is_boolean() && !enabled->get<bool>();
    if (auto version = text_member(*manifest, "version")) server->notes.push_back("Extension version " + *version);
    out.push_back(std::move(*server));
  }
}

// Reads the user-wide map first, then for each project the map stored in the main file, followed
// by the project folder's own .mcp.json. Both project reads share one label, so sourcePath is what
// tells their records apart.
void read_claude_code(const fs::path& home, std::vector<DiscoveredServer>& out) {
  const fs::path path = home / ".claude.json";
  std::optional<Json> doc = read_lenient_json(path);
  if (!doc) return;
  read_server_map(member(&*doc, "mcpServers"), "Claude Code", path, out);
  const Json* projects = member(&*doc, "projects");
  if (!projects || !projects->is_object()) return;
  for (const auto& [folder, project] : projects->items()) {
    const std::string label = "Claude Code \u00B7 " + project_name(folder);
    read_server_map(member(&project, "mcpServers"), label, path, out);
    const fs::path project_file = fs::path(folder) / ".mcp.json";
    std::optional<Json> local = read_lenient_json(project_file);
    if (local) read_server_map(member(&*local, "mcpServers"), label, project_file, out);
  }
}

// A TOML value as JSON; nothing for a value JSON cannot hold (a float that is not finite).
std::optional<Json> toml_to_json(const toml::node& node) {
  if (auto s = node.as_string()) return Json(s->get());
  if (auto i = node.as_integer()) return Json(i->get());
  if (auto f = node.as_floating_point()) {
    // JSON has no infinity or NaN.
    if (!std::isfinite(f->get())) return std::nullopt;
    return Json(f->get());
  }
  if (auto b = node.as_boolean()) return Json(b->get());
  if (auto a = node.as_array()) {
    Json out = Json::array();
    for (const toml::node& element : *a) {
      auto v = toml_to_json(element);
      // One value that cannot be converted fails the whole array, and the same holds for tables
      // below. The failure climbs to the top, so read_codex skips that server entry rather than
      // showing it with a piece missing.
      if (!v) return std::nullopt;
      out.push_back(std::move(*v));
    }
    return out;
  }
  if (auto t = node.as_table()) {
    Json out = Json::object();
    for (const auto& [key, value] : *t) {
      auto v = toml_to_json(value);
      if (!v) return std::nullopt;
      out[std::string(key.str())] = std::move(*v);
    }
    return out;
  }
  // Dates and times: their TOML text.
  std::ostringstream text;
  if (auto d = node.as_date()) text << *d;
  else if (auto t = node.as_time()) text << *t;
  else if (auto dt = node.as_date_time()) text << *dt;
  else return std::nullopt;
  return Json(text.str());
}

void read_codex(const fs::path& home, std::vector<DiscoveredServer>& out) {
  const fs::path path = home / ".codex/config.toml";
  std::optional<std::string> text = read_utf8_file(path);
  if (!text) return;
  toml::table doc;
  // A syntax error arrives as an exception, which must stop here so that a broken file does not
  // end the whole scan.
  try {
    doc = toml::parse(*text, path.native());
  } catch (const toml::parse_error&) {
    return;
  }
  const toml::table* servers = doc["mcp_servers"].as_table();
  if (!servers) return;
  // The pointers refer to nodes inside `doc`, which has to stay alive and unchanged until the loop
  // below is done.
  std::vector<std::pair<std::string, const toml::node*>> members;
  for (const auto& [key, value] : *servers) members.emplace_back(std::string(key.str()), &value);
  // Sorting by key gives the same ascending order that the JSON server maps have.
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [key, value] : members) {
    std::optional<Json> entry = toml_to_json(*value);
    if (!entry) continue;
    if (auto server = parse_server_entry(key, *entry, "Codex", path)) out.push_back(std::move(*server));
  }
}

}  // namespace

fs::path home_dir(const EnvReader& env) {
  if (auto profile = env("USERPROFILE")) return *profile;
  if (auto home = env("HOME")) return *home;
  return {};
}

// Strict parsing comes first, so text that is already valid JSON is never altered by the cleaning.
std::optional<Json> parse_lenient_json(std::string_view text) {
  if (auto value = parse_strict(text)) return value;
  return parse_strict(strip_trailing_commas(strip_comments(text)));
}

std::optional<Json> read_lenient_json(const fs::path& path) {
  std::optional<std::string> text = read_utf8_file(path);
  if (!text) return std::nullopt;
  return parse_lenient_json(*text);
}

// Reads the different shapes applications use for one entry. The checks run from identity to
// detail: URL, kind and command first, then the test that one of URL or command exists, then the
// transport, which relies on that test, and last the optional members.
std::optional<DiscoveredServer> parse_server_entry(const std::string& name, const Json& entry, const std::string& source,
                                                   const fs::path& source_path) {
  if (!entry.is_object()) return std::nullopt;
  DiscoveredServer server;

  std::optional<std::string> url;
  // The first key that holds text wins; a "url" of another type is passed over and the next key is
  // tried.
  for (const char* key : {"url", "serverUrl", "httpUrl"})
    if ((url = text_member(entry, key))) break;

  // "type" wins even when it is not text; "transport" is only the fallback for a missing "type".
  const Json* kind_member = member(&entry, "type");
  if (!kind_member) kind_member = member(&entry, "transport");
  const std::string kind = kind_member && kind_member->is_string() ? ascii_lower(kind_member->get<std::string>()) : "";

  const Json* command = member(&entry, "command");
  const Json* env = member(&entry, "env");
  // Two shapes are accepted: a text command with "args" and "env" beside it, or an object holding
  // "path", "args" and "env" itself.
  if (command && command->is_string()) {
    server.command = command->get<std::string>();
    server.args = text_elements(member(&entry, "args"));
  } else if (command && command->is_object()) {
    server.command = text_member(*command, "path");
    server.args = text_elements(member(command, "args"));
    // With the object shape, an "env" beside the command is ignored, even when the object has
    // none.
    env = member(command, "env");
  }
  server.env = to_pairs(env);

  // Also drops an object command without a text "path" when there is no URL.
  if (!server.command && !url) return std::nullopt;

  // A command decides the transport even when a URL is present; the URL is still recorded below.
  if (server.command) {
    server.transport = "stdio";
  } else {
    std::string_view trimmed = *url;
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
    server.transport = kind == "sse" || trimmed.ends_with("/sse") ? "sse" : "http";
  }

  server.name = name;
  server.source = source;
  server.sourcePath = display(source_path);
  // Moved only now, since `trimmed` above is a view into this string.
  server.url = std::move(url);
  server.cwd = text_member(entry, "cwd");
  server.headers = to_pairs(member(&entry, "headers"));
  server.description = text_member(entry, "description");

  const Json* disabled = member(&entry, "disabled");
  const Json* enabled = member(&entry, "enabled");
  // Only a true "disabled" settles the matter. With "disabled": false and "enabled": false the
  // second branch runs and the server counts as disabled.
  if (disabled && disabled->is_boolean() && disabled->get<bool>())
    server.disabled = true;
  else if (enabled && enabled->is_boolean())
    server.disabled = !enabled->get<bool>();
  return server;
}

void read_server_map(const Json* map, const std::string& source, const fs::path& source_path,
                     std::vector<DiscoveredServer>& out) {
  if (!map || !map->is_object()) return;
  for (const auto& [key, value] : map->items())  // nlohmann::json keeps keys in byte order
    if (auto server = parse_server_entry(key, value, source, source_path)) out.push_back(std::move(*server));
}

std::string expand_extension_placeholders(std::string text, const ExtensionContext& context) {
  // The built-in placeholders are replaced before the user's settings, so a setting whose value
  // contains "${HOME}" keeps it literally. A user_config placeholder with no matching key stays in
  // the text.
  replace_all(text, "${__dirname}", display(context.dir));
  replace_all(text, "${HOME}", display(context.home));
  if (context.user_config.is_object()) {
    for (const auto& [key, value] : context.user_config.items()) {
      std::string replacement;
      if (value.is_string()) {
        replacement = value.get<std::string>();
      } else if (value.is_array()) {
        // A list is joined with commas: ["a","b"] gives "a,b". Elements that are not text are left
        // out.
        std::vector<std::string> parts = text_elements(&value);
        for (std::size_t i = 0; i < parts.size(); ++i) replacement += (i ? "," : "") + parts[i];
      } else {
        // Other values are written as JSON: true becomes "true", 5 becomes "5".
        replacement = compact(value);
      }
      replace_all(text, "${user_config." + key + "}", replacement);
    }
  }
  return text;
}

// Each reader appends to the same vector, so moving a call here changes the order callers see. One
// server configured in several places gives several records.
std::vector<DiscoveredServer> find_local_servers(const EnvReader& env) {
  std::vector<DiscoveredServer> out;
  const fs::path home = home_dir(env);
  const fs::path roaming = roaming_app_data_dir(env);

  for (const ConfigFile& file : kConfigFiles) {
    const fs::path path = (file.roaming ? roaming : home) / file.relative;
    if (std::optional<Json> doc = read_lenient_json(path))
      read_server_map(member(&*doc, "mcpServers"), file.label, path, out);
  }

  read_desktop_extensions(roaming, home, out);
  read_claude_code(home, out);

  // These editors share a layout: mcp.json holds the map at its top level under "servers", while
  // settings.json nests it under "mcp". Both files are read, the dedicated one first.
  for (const auto& [folder, label] : {std::pair{"Code", "VS Code"}, std::pair{"Code - Insiders", "Code - Insiders"},
                                      std::pair{"VSCodium", "VSCodium"}}) {
    const fs::path user = roaming / folder / "User";
    const fs::path mcp_path = user / "mcp.json";
    if (std::optional<Json> doc = read_lenient_json(mcp_path)) read_server_map(member(&*doc, "servers"), label, mcp_path, out);
    const fs::path settings_path = user / "settings.json";
    if (std::optional<Json> doc = read_lenient_json(settings_path))
      read_server_map(member(member(&*doc, "mcp"), "servers"), label, settings_path, out);
  }

  // Zed keeps its settings in APPDATA\Zed on Windows and in the lower-case ~/.config/zed on Linux.
  const fs::path zed_path = roaming / (env("APPDATA") ? "Zed" : "zed") / "settings.json";
  if (std::optional<Json> doc = read_lenient_json(zed_path))
    read_server_map(member(&*doc, "context_servers"), "Zed", zed_path, out);

  // The one TOML source comes last, so its entries end the list.
  read_codex(home, out);
  return out;
}

}  // namespace zembra::mcp
