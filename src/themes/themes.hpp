// Colour themes of VS Code-family editors: the installed ones, found in the editors' extension
// folders, and one picked file (a theme .json or an extension package .vsix). Each is handed to
// the web UI as the editor's own theme document, with its includes followed and merged; the
// colours are interpreted there.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace zembra::themes {

struct ThemeEntry {
  std::string label;
  std::string ui_theme;  // "vs", "vs-dark", "hc-black", "hc-light", or what the package says
  std::string source;    // the editor, the package's display name or the picked file's name
  Json theme;
};
OrderedJson to_json(const ThemeEntry& entry);

// One item of a package's contributed themes.
struct ContributedTheme {
  std::string label;
  std::string ui_theme;
  std::string path;  // relative to the package's package.json
};

// Reads one file of a theme: its text, or nothing when it is missing, unreadable or not UTF-8.
using ThemeReader = std::function<std::optional<std::string>(const std::string& path)>;

// JSON with comments and trailing commas, as editors write their themes.
Result<Json> parse_theme_json(std::string_view text);
// `relative` ("/"-separated) resolved against the file `base`.
std::string resolve_theme_path(std::string_view base, std::string_view relative);
// The theme at `path` with its include chain merged and its token colours read from a
// separate file where it names one.
Result<Json> load_theme(const ThemeReader& reader, const std::string& path, int depth = 0);
std::optional<ContributedTheme> map_contributed_theme(const Json& item, const Json* nls);
// Adds "type" ("light" or "dark", from the editor's base theme) when the theme has none.
Json ensure_theme_type(Json theme, std::string_view ui_theme);

// An extension folder the scan reads, and the editor it belongs to.
struct ThemeRoot {
  std::filesystem::path folder;
  std::string label;
};
// The editors' extension folders for the current user, in the order they are searched.
// `env` reads an environment variable.
std::vector<ThemeRoot> theme_roots(const std::function<std::optional<std::string>(const char*)>& env);
// Every theme the roots' extensions contribute, each label once, sorted by label.
std::vector<ThemeEntry> list_installed_themes(const std::vector<ThemeRoot>& roots);
// The themes of one picked file: a .json/.jsonc theme or a .vsix/.zip package.
Result<std::vector<ThemeEntry>> import_theme_file(const std::filesystem::path& path);

}  // namespace zembra::themes
