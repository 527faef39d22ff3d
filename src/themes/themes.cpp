#include "themes/themes.hpp"

#include <zip.h>

#include <algorithm>
#include <clocale>
#include <cwctype>
#include <fstream>
#include <locale.h>
#include <memory>
#include <sstream>
#include <system_error>

#include "lib/files.hpp"
#include "lib/text.hpp"

namespace zembra::themes {
namespace fs = std::filesystem;
namespace {

constexpr int kMaxIncludeDepth = 8;

std::string slashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// The text with comments and the commas before a closing bracket removed; strings untouched.
std::string clean_theme_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '"') {
      std::size_t j = i + 1;
      while (j < s.size() && s[j] != '"') j += s[j] == '\\' ? 2 : 1;
      j = std::min(j + 1, s.size());
      out.append(s.substr(i, j - i));
      i = j;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
      std::size_t end = s.find('\n', i);
      i = end == std::string_view::npos ? s.size() : end;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      std::size_t end = s.find("*/", i + 2);
      i = end == std::string_view::npos ? s.size() : end + 2;
    } else if (c == ',') {
      std::size_t j = s.find_first_not_of(" \t\r\n", i + 1);
      if (j == std::string_view::npos || (s[j] != ']' && s[j] != '}')) out += c;
      ++i;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

// Reads entries of one open ZIP archive.
class ZipArchive {
 public:
  static Result<std::unique_ptr<ZipArchive>> open(const fs::path& path) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (!archive) {
      zip_error_t e;
      zip_error_init_with_code(&e, error);
      std::string text = zip_error_strerror(&e);
      zip_error_fini(&e);
      return std::unexpected(text);
    }
    return std::unique_ptr<ZipArchive>(new ZipArchive(archive));
  }
  ~ZipArchive() { zip_discard(archive_); }

  // The entry's text; nothing when it is missing, encrypted, unreadable or not UTF-8.
  std::optional<std::string> read(const std::string& name) {
    zip_stat_t st;
    if (zip_stat(archive_, name.c_str(), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return std::nullopt;
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
      return std::nullopt;
    zip_file_t* file = zip_fopen(archive_, name.c_str(), 0);
    if (!file) return std::nullopt;
    std::string text(st.size, '\0');
    zip_int64_t got = zip_fread(file, text.data(), st.size);
    zip_fclose(file);
    if (got < 0 || static_cast<zip_uint64_t>(got) != st.size || first_invalid_utf8(text))
      return std::nullopt;
    return text;
  }

 private:
  explicit ZipArchive(zip_t* archive) : archive_(archive) {}
  zip_t* archive_;
};

// The contributed themes of a package manifest, in its order.
std::vector<ContributedTheme> contributed(const Json& manifest, const Json* nls) {
  std::vector<ContributedTheme> out;
  const Json* themes = nullptr;
  if (manifest.is_object() && manifest.contains("contributes") && manifest["contributes"].is_object() &&
      manifest["contributes"].contains("themes"))
    themes = &manifest["contributes"]["themes"];
  if (!themes || !themes->is_array()) return out;
  for (const Json& item : *themes)
    if (auto theme = map_contributed_theme(item, nls)) out.push_back(std::move(*theme));
  return out;
}

std::optional<Json> parse_optional(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto parsed = parse_theme_json(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// Full Unicode lower case, code point by code point, for ordering labels.
std::wstring lower_key(std::string_view label) {
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  std::wstring out;
  std::size_t i = 0;
  while (i < label.size()) {
    std::size_t n = utf8_sequence_length(label.substr(i));
    if (n == 0) n = 1;
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(label[i + k]); };
    char32_t cp = n == 1 ? b(0) : n == 2 ? ((b(0) & 0x1F) << 6) | (b(1) & 0x3F)
                : n == 3 ? ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F)
                         : ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    out += utf8 ? static_cast<wchar_t>(towlower_l(static_cast<wint_t>(cp), utf8)) : static_cast<wchar_t>(cp);
    i += n;
  }
  return out;
}

}  // namespace

OrderedJson to_json(const ThemeEntry& entry) {
  OrderedJson out = OrderedJson::object();
  out["label"] = entry.label;
  out["uiTheme"] = entry.ui_theme;
  out["source"] = entry.source;
  out["theme"] = OrderedJson(entry.theme);
  return out;
}

Result<Json> parse_theme_json(std::string_view text) {
  while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  try {
    return Json::parse(clean_theme_text(text));
  } catch (const Json::parse_error& e) {
    return std::unexpected(std::string("Not valid theme JSON: ") + e.what());
  }
}

std::string resolve_theme_path(std::string_view base, std::string_view relative) {
  std::vector<std::string> stack;
  for (std::size_t start = 0;;) {
    std::size_t slash = base.find('/', start);
    if (slash == std::string_view::npos) break;  // the last piece is the file name
    stack.emplace_back(base.substr(start, slash - start));
    start = slash + 1;
  }
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t slash = relative.find('/', start);
    std::string_view piece = relative.substr(start, slash == std::string_view::npos ? relative.npos : slash - start);
    if (piece == "..") {
      if (!stack.empty()) stack.pop_back();
    } else if (!piece.empty() && piece != ".") {
      stack.emplace_back(piece);
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::string out;
  for (std::size_t i = 0; i < stack.size(); ++i) out += (i ? "/" : "") + stack[i];
  return out;
}

Result<Json> load_theme(const ThemeReader& reader, const std::string& path, int depth) {
  if (depth > kMaxIncludeDepth) return std::unexpected(std::string("Theme includes go too deep"));
  std::optional<std::string> text = reader(path);
  if (!text) return std::unexpected("Could not read " + path);
  if (ascii_lower(path).ends_with(".tmtheme"))
    return std::unexpected(std::string("TextMate .tmTheme themes aren't supported; use a VS Code .json theme"));
  auto parsed = parse_theme_json(*text);
  if (!parsed) return std::unexpected(parsed.error());
  Json theme = std::move(*parsed);
  if (!theme.is_object()) return std::unexpected(std::string("A theme must be a JSON object"));

  if (theme.contains("tokenColors") && theme["tokenColors"].is_string()) {
    std::string file = resolve_theme_path(path, theme["tokenColors"].get<std::string>());
    Json colors = Json::array();
    if (ascii_lower(file).ends_with(".json"))
      if (auto doc = parse_optional(reader(file)))
        colors = doc->is_object() && doc->contains("tokenColors") ? (*doc)["tokenColors"] : *doc;
    theme["tokenColors"] = std::move(colors);
  }

  if (!theme.contains("include")) return theme;
  Json include = std::move(theme["include"]);
  theme.erase("include");
  if (!include.is_string()) return theme;
  auto parent = load_theme(reader, resolve_theme_path(path, include.get<std::string>()), depth + 1);
  if (!parent) return parent;
  Json merged = std::move(*parent);
  Json colors = merged.contains("colors") && merged["colors"].is_object() ? merged["colors"] : Json::object();
  if (theme.contains("colors") && theme["colors"].is_object())
    for (const auto& [key, value] : theme["colors"].items()) colors[key] = value;
  Json tokens = merged.contains("tokenColors") && merged["tokenColors"].is_array() ? merged["tokenColors"] : Json::array();
  if (theme.contains("tokenColors") && theme["tokenColors"].is_array())
    for (const Json& t : theme["tokenColors"]) tokens.push_back(t);
  for (const auto& [key, value] : theme.items()) merged[key] = value;
  merged["colors"] = std::move(colors);
  merged["tokenColors"] = std::move(tokens);
  return merged;
}

std::optional<ContributedTheme> map_contributed_theme(const Json& item, const Json* nls) {
  if (!item.is_object() || !item.contains("path") || !item["path"].is_string()) return std::nullopt;
  ContributedTheme theme;
  theme.path = item["path"].get<std::string>();
  const Json* named = item.contains("label") ? &item["label"] : item.contains("id") ? &item["id"] : nullptr;
  theme.label = theme.path;
  if (named && named->is_string()) {
    std::string text = named->get<std::string>();
    theme.label = text;
    if (text.size() > 1 && text.front() == '%' && text.back() == '%' && nls && nls->is_object()) {
      std::string key = text.substr(1, text.size() - 2);
      if (nls->contains(key)) {
        const Json& value = (*nls)[key];
        if (value.is_string())
          theme.label = value.get<std::string>();
        else if (value.is_object() && value.contains("message") && value["message"].is_string())
          theme.label = value["message"].get<std::string>();
      }
    }
  }
  theme.ui_theme = item.contains("uiTheme") && item["uiTheme"].is_string() ? item["uiTheme"].get<std::string>() : "vs-dark";
  return theme;
}

Json ensure_theme_type(Json theme, std::string_view ui_theme) {
  if (theme.is_object() && !theme.contains("type"))
    theme["type"] = ui_theme == "vs" || ui_theme == "hc-light" ? "light" : "dark";
  return theme;
}

std::vector<ThemeRoot> theme_roots(const std::function<std::optional<std::string>(const char*)>& env) {
  std::vector<ThemeRoot> roots;
  // Per-user extensions: under the Windows profile folder when there is one, else the home
  // folder, where the same editors keep them on Linux.
  std::optional<std::string> home = env("USERPROFILE");
  if (!home) home = env("HOME");
  if (home)
    for (auto [folder, label] : {std::pair{".vscode/extensions", "VS Code"},
                                 {".vscode-insiders/extensions", "VS Code Insiders"},
                                 {".vscode-oss/extensions", "VSCodium"},
                                 {".cursor/extensions", "Cursor"},
                                 {".windsurf/extensions", "Windsurf"}})
      roots.push_back({fs::path(*home) / folder, label});
  // The editors' own built-in extensions: a per-user installation on Windows, the system-wide
  // package installation on Linux.
  if (auto local = env("LOCALAPPDATA")) {
    roots.push_back({fs::path(*local) / "Programs/Microsoft VS Code/resources/app/extensions", "VS Code (built in)"});
    roots.push_back({fs::path(*local) / "Programs/cursor/resources/app/extensions", "Cursor (built in)"});
  } else {
    roots.push_back({"/usr/share/code/resources/app/extensions", "VS Code (built in)"});
    roots.push_back({"/usr/share/cursor/resources/app/extensions", "Cursor (built in)"});
  }
  return roots;
}

std::vector<ThemeEntry> list_installed_themes(const std::vector<ThemeRoot>& roots) {
  std::vector<ThemeEntry> found;
  for (const ThemeRoot& root : roots) {
    std::vector<std::string> folders;
    std::error_code ec;
    for (fs::directory_iterator it(root.folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code kind;
      if (it->is_directory(kind)) folders.push_back(it->path().filename().string());
    }
    std::sort(folders.begin(), folders.end());  // byte by byte
    for (const std::string& name : folders) {
      fs::path folder = root.folder / name;
      auto manifest = parse_optional(read_utf8_file((folder / "package.json").string()));
      if (!manifest) continue;
      auto nls = parse_optional(read_utf8_file((folder / "package.nls.json").string()));
      std::string base = slashes((folder / "package.json").string());
      for (const ContributedTheme& item : contributed(*manifest, nls ? &*nls : nullptr)) {
        auto theme = load_theme(read_utf8_file, resolve_theme_path(base, item.path));
        if (!theme) continue;
        bool seen = std::any_of(found.begin(), found.end(), [&](const ThemeEntry& e) { return e.label == item.label; });
        if (seen) continue;
        found.push_back({item.label, item.ui_theme, root.label, ensure_theme_type(std::move(*theme), item.ui_theme)});
      }
    }
  }
  std::stable_sort(found.begin(), found.end(), [](const ThemeEntry& a, const ThemeEntry& b) {
    return lower_key(a.label) < lower_key(b.label);
  });
  return found;
}

Result<std::vector<ThemeEntry>> import_theme_file(const fs::path& path) {
  std::string name = path.filename().string();
  if (name.empty() || first_invalid_utf8(name)) name = "theme";
  std::size_t dot = name.rfind('.');
  std::string ext = dot == std::string::npos || dot == 0 || name == ".." ? "" : ascii_lower(name.substr(dot + 1));

  if (ext == "json" || ext == "jsonc") {
    auto theme = load_theme(read_utf8_file, slashes(path.string()));
    if (!theme) return std::unexpected(theme.error());
    if (!theme->contains("colors") && !theme->contains("tokenColors"))
      return std::unexpected(name + " doesn't look like a VS Code colour theme (no colors or tokenColors)");
    std::string label;
    if (theme->contains("name") && (*theme)["name"].is_string()) {
      label = (*theme)["name"].get<std::string>();
    } else {
      label = name;
      while (label.ends_with(".json")) label.resize(label.size() - 5);
    }
    std::string ui = theme->contains("type") && (*theme)["type"] == "light" ? "vs" : "vs-dark";
    return std::vector<ThemeEntry>{{label, ui, name, ensure_theme_type(std::move(*theme), ui)}};
  }

  if (ext == "vsix" || ext == "zip") {
    {
      std::ifstream probe(path, std::ios::binary);
      if (!probe) return std::unexpected("Could not open " + name + ": " + std::generic_category().message(errno));
    }
    auto archive = ZipArchive::open(path);
    if (!archive) return std::unexpected(name + " isn't a VS Code extension package: " + archive.error());
    std::optional<std::string> manifest_text = (*archive)->read("extension/package.json");
    if (!manifest_text) return std::unexpected(std::string("No extension/package.json in the package"));
    auto manifest = parse_theme_json(*manifest_text);
    if (!manifest) return std::unexpected(manifest.error());
    auto nls = parse_optional((*archive)->read("extension/package.nls.json"));
    std::vector<ContributedTheme> items = contributed(*manifest, nls ? &*nls : nullptr);
    if (items.empty()) return std::unexpected(name + " doesn't contain any colour themes");
    std::string source = name;
    if (manifest->contains("displayName") && (*manifest)["displayName"].is_string()) {
      std::string display = (*manifest)["displayName"].get<std::string>();
      if (!display.empty() && display.front() != '%') source = display;
    }
    ThemeReader reader = [&archive](const std::string& entry) { return (*archive)->read(entry); };
    std::vector<ThemeEntry> out;
    for (const ContributedTheme& item : items) {
      auto theme = load_theme(reader, resolve_theme_path("extension/package.json", item.path));
      if (!theme) return std::unexpected(theme.error());
      out.push_back({item.label, item.ui_theme, source, ensure_theme_type(std::move(*theme), item.ui_theme)});
    }
    return out;
  }
  return std::unexpected(std::string("Choose a VS Code theme (.json) or extension package (.vsix)"));
}

}  // namespace zembra::themes
