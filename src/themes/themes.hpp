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

// Reads one file of a theme: its text, or the error text when it is missing, unreadable, not
// UTF-8, too large, or outside the extension it belongs to.
using ThemeReader = std::function<Result<std::string>(const std::string& path)>;

// JSON with comments and trailing commas, as editors write their themes; refused when it
// nests deeper than kMaxJsonDepth.
Result<Json> parse_theme_json(std::string_view text);
// `relative` ("/"-separated) resolved against the file `base`.
std::string resolve_theme_path(std::string_view base, std::string_view relative);
// The theme at `path` with its include chain merged and its token colours read from a
// separate file where it names one. A file the reader refuses fails the theme with the
// reader's text; a token colours file it refuses leaves the colours empty.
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
// Every theme the roots' extensions contribute, each label once, sorted by label. Only files
// inside each extension's folder (symlinks resolved) are read, up to a size limit each and
// for the folder.
std::vector<ThemeEntry> list_installed_themes(const std::vector<ThemeRoot>& roots);
// The themes of one picked file: a .json/.jsonc theme (its includes read from its folder and
// below) or a .vsix/.zip package (only entries under extension/). Files past the size limits
// are refused with a text naming them, whatever a package's directory claims.
Result<std::vector<ThemeEntry>> import_theme_file(const std::filesystem::path& path);

}  // namespace zembra::themes
