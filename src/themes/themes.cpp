/*
 * Finds VS Code style colour themes in installed extension folders, or imports them from a picked
 * theme file or extension package, and turns each into one JSON object with a label and base
 * theme. Both routes meet in load_theme, which reads only through a ThemeReader callback, so the
 * same include and merge code runs over a folder (FolderReader) or a ZIP archive (ZipArchive).
 * Each reader object checks that a path stays in its folder and counts its reads against one
 * running budget. Paths are resolved as slash-separated text before a reader sees them. Listing
 * skips what it can't load, while importing stops with an error.
 */
#include "themes/themes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cwctype>
#include <fstream>
#include <locale.h>
#include <memory>
#include <sstream>
#include <system_error>

#include "lib/json_parse.hpp"
#include "lib/text.hpp"

namespace zembra::themes {
namespace fs = std::filesystem;
namespace {

// load_theme refuses a depth above this, so includes that loop back on themselves end in an error
// instead of recursing without end.
constexpr int kMaxIncludeDepth = 8;
// A theme is kilobytes; the largest manifests of popular extensions are about a megabyte.
constexpr std::uint64_t kMaxThemeFileBytes = 8 << 20;
// All reads of one package or extension folder together: one entry named many times over
// must not decompress or load without end.
constexpr std::uint64_t kMaxPackageBytes = 64 << 20;
// Both readers check the size limit after each chunk, so a text can overshoot it by at most one
// chunk before it is refused.
constexpr std::size_t kReadChunk = 64 << 10;
// The folder inside a .vsix that holds the extension.
constexpr std::string_view kPackageFolder = "extension/";
// Besides being read, this is the base path against which a package's theme paths are resolved.
const std::string kManifestEntry = "extension/package.json";

// The wording doubles as an error code: import_theme_file compares a read error with this text to
// recognise an unreadable manifest.
std::string could_not_read(const std::string& path) { return "Could not read " + path; }
// Shifting right by 20 turns bytes into MiB, so the limit of 8 << 20 prints as 8.
std::string too_large(const std::string& path) {
  return path + " is larger than " + std::to_string(kMaxThemeFileBytes >> 20) +
         " MiB, too large for a theme";
}
std::string too_much() {
  return "The extension's theme files add up to more than " +
         std::to_string(kMaxPackageBytes >> 20) + " MiB";
}
std::string outside(const std::string& path, std::string_view place) {
  return path + " is outside " + std::string(place);
}

// What the reads of one package have taken so far.
struct ReadBudget {
  std::uint64_t used = 0;
  // Counts the bytes even when it refuses, so once the budget is passed every later call fails
  // too. Reaching the limit exactly is still allowed.
  bool take(std::uint64_t bytes) {
    used += bytes;
    return used <= kMaxPackageBytes;
  }
};

// resolve_theme_path splits only at forward slashes, so native paths go through here before they
// serve as a base.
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
      // A string is copied whole, so a // or a comma inside it survives. A backslash skips two
      // characters, which keeps an escaped quote from ending the string.
      std::size_t j = i + 1;
      while (j < s.size() && s[j] != '"') j += s[j] == '\\' ? 2 : 1;
      // After an unclosed string or a final backslash j can stand at or past the end; the clamp
      // keeps the next position within the text.
      j = std::min(j + 1, s.size());
      out.append(s.substr(i, j - i));
      i = j;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
      // The newline itself stays in the output. A comment on the last line, without a newline,
      // runs to the end of the text.
      std::size_t end = s.find('\n', i);
      i = end == std::string_view::npos ? s.size() : end;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      std::size_t end = s.find("*/", i + 2);
      i = end == std::string_view::npos ? s.size() : end + 2;
    } else if (c == ',') {
      // Looks past white space to the next character: in [1, 2, ] the second comma is dropped and
      // the first kept.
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
      // The message belongs to the error object, so it is copied before zip_error_fini releases
      // it.
      std::string text = zip_error_strerror(&e);
      zip_error_fini(&e);
      return std::unexpected(text);
    }
    return std::unique_ptr<ZipArchive>(new ZipArchive(archive));
  }
  // Closes the archive without writing anything back.
  ~ZipArchive() { zip_discard(archive_); }

  // The text of an entry of the package folder, read in chunks up to the size limit whatever
  // the archive's directory claims; the error when it is outside that folder, missing,
  // encrypted, unreadable, not UTF-8 or too large.
  Result<std::string> read(const std::string& name) {
    // Theme paths arrive with their .. pieces already folded by resolve_theme_path, so a climb out
    // of the folder shows as a missing prefix: ../other.json named by the manifest becomes
    // other.json and is refused here.
    if (!name.starts_with(kPackageFolder)) return std::unexpected(outside(name, "the extension"));
    zip_stat_t st;
    zip_stat_init(&st);
    // The valid bits tell which fields libzip filled in. The size is required because the finished
    // text is compared with it.
    if (zip_stat(archive_, name.c_str(), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
      return std::unexpected(could_not_read(name));
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
      return std::unexpected(could_not_read(name));
    // An early refusal before anything is decompressed. The size is only what the archive states,
    // so the loop below measures again.
    if (st.size > kMaxThemeFileBytes) return std::unexpected(too_large(name));
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(zip_fopen(archive_, name.c_str(), 0),
                                                           zip_fclose);
    if (!file) return std::unexpected(could_not_read(name));
    std::string text;
    while (true) {
      std::size_t had = text.size();
      // The buffer grows by a chunk, is filled at its old end and then shrinks to what arrived.
      // The negative result must be handled before the shrink, because cast to an unsigned size it
      // would be huge.
      text.resize(had + kReadChunk);
      zip_int64_t got = zip_fread(file.get(), text.data() + had, kReadChunk);
      if (got < 0) return std::unexpected(could_not_read(name));
      text.resize(had + static_cast<std::size_t>(got));
      if (got == 0) break;
      if (text.size() > kMaxThemeFileBytes) return std::unexpected(too_large(name));
      if (!budget_.take(static_cast<std::uint64_t>(got))) return std::unexpected(too_much());
    }
    // A length other than the stated one means the entry is damaged or misdescribed, so its text
    // isn't used.
    if (text.size() != st.size || first_invalid_utf8(text))
      return std::unexpected(could_not_read(name));
    return text;
  }

 private:
  explicit ZipArchive(zip_t* archive) : archive_(archive) {}
  // Owned, and not null: open constructs the object only after zip_open has succeeded.
  zip_t* archive_;
  // Lives as long as the archive and isn't reset, so reading one entry twice counts twice.
  ReadBudget budget_;
};

// Whether `path` names something inside `root`; both without symlinks.
bool inside(const fs::path& root, const fs::path& path) {
  // Paths are compared piece by piece, not as text, so /a/ext doesn't contain /a/ext2/x. The
  // second condition of the result rejects the root itself.
  auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return r == root.end() && p != path.end();
}

// Reads the files of one extension folder (or the folder of one picked theme): only regular
// files that lie inside it once symlinks are resolved, each up to the size limit, all of
// them together up to the package limit.
class FolderReader {
 public:
  // `place` names the folder in the text for a path outside it.
  FolderReader(const fs::path& folder, std::string_view place) : place_(place) {
    std::error_code ec;
    root_ = fs::canonical(folder, ec);
    if (ec) root_.clear();
  }

  Result<std::string> operator()(const std::string& path) {
    std::error_code ec;
    fs::path real = fs::canonical(path, ec);
    // The empty root must be caught here, because inside() would accept every non-empty path for
    // it. A file that doesn't exist also ends here, since canonical fails on it.
    if (ec || root_.empty()) return std::unexpected(could_not_read(path));
    if (!inside(root_, real)) return std::unexpected(outside(path, place_));
    // Not blocking: a FIFO named by a theme must not hold the scan.
    int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    // O_NOFOLLOW makes the open fail if the last piece of the resolved path has become a symlink
    // since canonical ran.
    if (fd < 0) return std::unexpected(could_not_read(path));
    // Closes the descriptor on every return below. It holds the address of fd, which is declared
    // earlier and so outlives it.
    std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
    struct stat st;
    // Asks the open descriptor rather than the path, so type and size belong to the very file that
    // is read. Directories, FIFOs and devices are refused.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(could_not_read(path));
    if (static_cast<std::uint64_t>(st.st_size) > kMaxThemeFileBytes)
      return std::unexpected(too_large(path));
    std::string text;
    while (true) {
      std::size_t had = text.size();
      text.resize(had + kReadChunk);
      ssize_t got;
      // A read interrupted by a signal before any data arrived is simply repeated.
      do got = ::read(fd, text.data() + had, kReadChunk);
      while (got < 0 && errno == EINTR);
      if (got < 0) return std::unexpected(could_not_read(path));
      text.resize(had + static_cast<std::size_t>(got));
      if (got == 0) break;
      // The file may have grown since it was measured.
      if (text.size() > kMaxThemeFileBytes) return std::unexpected(too_large(path));
      if (!budget_.take(static_cast<std::uint64_t>(got))) return std::unexpected(too_much());
    }
    if (first_invalid_utf8(text)) return std::unexpected(could_not_read(path));
    return text;
  }

 private:
  fs::path root_;  // resolved; empty when the folder could not be
  std::string place_;
  ReadBudget budget_;
};

// The contributed themes of a package manifest, in its order.
std::vector<ContributedTheme> contributed(const Json& manifest, const Json* nls) {
  std::vector<ContributedTheme> out;
  // Each level is checked with contains first, because operator[] on a const Json must not be
  // given a missing key. A manifest without a themes array gives an empty list, and entries that
  // map_contributed_theme rejects are left out.
  const Json* themes = nullptr;
  if (manifest.is_object() && manifest.contains("contributes") && manifest["contributes"].is_object() &&
      manifest["contributes"].contains("themes"))
    themes = &manifest["contributes"]["themes"];
  if (!themes || !themes->is_array()) return out;
  for (const Json& item : *themes)
    if (auto theme = map_contributed_theme(item, nls)) out.push_back(std::move(*theme));
  return out;
}

// Folds a failed read and a failed parse into "nothing", for files the caller can do without, such
// as package.nls.json.
std::optional<Json> parse_optional(const Result<std::string>& text) {
  if (!text) return std::nullopt;
  auto parsed = parse_theme_json(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// Full Unicode lower case, code point by code point, for ordering labels.
std::wstring lower_key(std::string_view label) {
  // Created once and kept for the life of the process. If the system lacks this locale the pointer
  // is null, and code points go into the key unchanged.
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  std::wstring out;
  std::size_t i = 0;
  while (i < label.size()) {
    std::size_t n = utf8_sequence_length(label.substr(i));
    // A byte that starts no valid sequence stands for itself, which also guarantees that the loop
    // moves on.
    if (n == 0) n = 1;
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(label[i + k]); };
    // The lead byte gives its low bits and each following byte six more. The bytes C3 89 give (3
    // << 6) | 9 = C9, the letter É, which is then lowered to E9.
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

// Strips leading byte order marks, then comments and trailing commas, and parses the rest.
// Positions in a parser message therefore count in the cleaned text, not in the file.
Result<Json> parse_theme_json(std::string_view text) {
  while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::string clean = clean_theme_text(text);
  // Runs before the parser, so a document nested too deeply is refused without being built.
  // Working on the cleaned text keeps brackets in comments from counting.
  if (json_nests_too_deep(clean))
    return std::unexpected("Not valid theme JSON: " + json_too_deep_text("it"));
  try {
    return Json::parse(clean);
  } catch (const Json::parse_error& e) {
    return std::unexpected(std::string("Not valid theme JSON: ") + e.what());
  }
}

// Works on text alone, without touching the disk, so it serves archive entries and files alike.
// Base extension/package.json with ./themes/../dark.json gives extension/dark.json. A .. with
// nothing left to remove is ignored, and a leading slash in the relative path has no effect
// because empty pieces are skipped.
std::string resolve_theme_path(std::string_view base, std::string_view relative) {
  std::vector<std::string> stack;
  for (std::size_t start = 0;;) {
    std::size_t slash = base.find('/', start);
    if (slash == std::string_view::npos) break;  // the last piece is the file name
    // Empty pieces of the base are kept on purpose: for /home/a/package.json the first piece is
    // empty, and joining puts the leading slash back.
    stack.emplace_back(base.substr(start, slash - start));
    start = slash + 1;
  }
  std::size_t start = 0;
  // The comparison includes the size, so a path ending in a slash gives one last empty piece,
  // which is skipped.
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

// Loads one theme and, through recursion, the chain of themes it includes, then lays the including
// theme over its parent. A parent that can't be loaded fails the whole theme.
Result<Json> load_theme(const ThemeReader& reader, const std::string& path, int depth) {
  if (depth > kMaxIncludeDepth) return std::unexpected(std::string("Theme includes go too deep"));
  Result<std::string> text = reader(path);
  if (!text) return std::unexpected(text.error());
  if (ascii_lower(path).ends_with(".tmtheme"))
    return std::unexpected(std::string("TextMate .tmTheme themes aren't supported; use a VS Code .json theme"));
  auto parsed = parse_theme_json(*text);
  if (!parsed) return std::unexpected(parsed.error());
  Json theme = std::move(*parsed);
  if (!theme.is_object()) return std::unexpected(std::string("A theme must be a JSON object"));

  // A string here names another file, relative to this theme. It is replaced by the rules found
  // there, either a bare array or the tokenColors of an object. If that file isn't .json, or can't
  // be read or parsed, the theme keeps an empty list and still loads.
  if (theme.contains("tokenColors") && theme["tokenColors"].is_string()) {
    std::string file = resolve_theme_path(path, theme["tokenColors"].get<std::string>());
    Json colors = Json::array();
    if (ascii_lower(file).ends_with(".json"))
      if (auto doc = parse_optional(reader(file)))
        colors = doc->is_object() && doc->contains("tokenColors") ? (*doc)["tokenColors"] : *doc;
    theme["tokenColors"] = std::move(colors);
  }

  if (!theme.contains("include")) return theme;
  // Taken out before merging, so the finished theme carries no include key, even when the value
  // isn't a string and is ignored.
  Json include = std::move(theme["include"]);
  theme.erase("include");
  if (!include.is_string()) return theme;
  // The path is resolved against the theme that holds the include, so themes in different folders
  // can chain.
  auto parent = load_theme(reader, resolve_theme_path(path, include.get<std::string>()), depth + 1);
  if (!parent) return parent;
  Json merged = std::move(*parent);
  // Colours merge key by key and the including theme wins: a parent with a=1, b=2 under a child
  // with b=3 gives a=1, b=3.
  Json colors = merged.contains("colors") && merged["colors"].is_object() ? merged["colors"] : Json::object();
  if (theme.contains("colors") && theme["colors"].is_object())
    for (const auto& [key, value] : theme["colors"].items()) colors[key] = value;
  // Token rules are appended, not replaced, with the parent's first. The order matters because a
  // later rule overrides an equally specific earlier one.
  Json tokens = merged.contains("tokenColors") && merged["tokenColors"].is_array() ? merged["tokenColors"] : Json::array();
  if (theme.contains("tokenColors") && theme["tokenColors"].is_array())
    for (const Json& t : theme["tokenColors"]) tokens.push_back(t);
  // This loop replaces whole values, including colors and tokenColors, so the merged versions have
  // to be stored after it.
  for (const auto& [key, value] : theme.items()) merged[key] = value;
  merged["colors"] = std::move(colors);
  merged["tokenColors"] = std::move(tokens);
  return merged;
}

// Only a string path is required; without it the entry is dropped. The label falls back to the
// path. An id is consulted only when there is no label key at all, not when the label has the
// wrong type.
std::optional<ContributedTheme> map_contributed_theme(const Json& item, const Json* nls) {
  if (!item.is_object() || !item.contains("path") || !item["path"].is_string()) return std::nullopt;
  ContributedTheme theme;
  theme.path = item["path"].get<std::string>();
  const Json* named = item.contains("label") ? &item["label"] : item.contains("id") ? &item["id"] : nullptr;
  theme.label = theme.path;
  if (named && named->is_string()) {
    std::string text = named->get<std::string>();
    theme.label = text;
    // A label such as %dark.name% is looked up as dark.name in the translations, whose value may
    // be a string or an object with a message. If nothing suitable is found, the label keeps its
    // percent signs. The size test keeps a lone % from counting as both ends.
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

// A type the theme sets itself is left alone. Otherwise vs and hc-light give light, and any other
// base gives dark.
Json ensure_theme_type(Json theme, std::string_view ui_theme) {
  if (theme.is_object() && !theme.contains("type"))
    theme["type"] = ui_theme == "vs" || ui_theme == "hc-light" ? "light" : "dark";
  return theme;
}

// The order of the result matters: list_installed_themes keeps the first theme with a given label,
// so per-user extensions go ahead of the built-in ones. Folders aren't checked for existence here.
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
    // A missing root sets ec at once and is passed over. An error midway ends the listing of this
    // root but keeps the folders found so far.
    for (fs::directory_iterator it(root.folder, ec), end; !ec && it != end; it.increment(ec)) {
      // A separate error code, so one entry that can't be examined doesn't end the loop.
      std::error_code kind;
      if (it->is_directory(kind)) folders.push_back(it->path().filename().string());
    }
    // Directory order is unspecified; sorting makes it predictable which of two themes with the
    // same label is kept.
    std::sort(folders.begin(), folders.end());  // byte by byte
    for (const std::string& name : folders) {
      fs::path folder = root.folder / name;
      // A new reader for each extension gives it its own root and a fresh budget. The lambda
      // refers to it instead of copying it, so theme reads and manifest reads count together.
      FolderReader files(folder, "the extension");
      ThemeReader reader = [&files](const std::string& path) { return files(path); };
      auto manifest = parse_optional(files((folder / "package.json").string()));
      if (!manifest) continue;
      auto nls = parse_optional(files((folder / "package.nls.json").string()));
      std::string base = slashes((folder / "package.json").string());
      for (const ContributedTheme& item : contributed(*manifest, nls ? &*nls : nullptr)) {
        auto theme = load_theme(reader, resolve_theme_path(base, item.path));
        if (!theme) continue;
        // Labels are compared exactly, across all roots. Only themes that loaded are in the list,
        // so a broken one doesn't block a later one with the same label.
        bool seen = std::any_of(found.begin(), found.end(), [&](const ThemeEntry& e) { return e.label == item.label; });
        if (seen) continue;
        found.push_back({item.label, item.ui_theme, root.label, ensure_theme_type(std::move(*theme), item.ui_theme)});
      }
    }
  }
  // Labels that differ only in case compare equal, and the stable sort leaves them in the order
  // they were found.
  std::stable_sort(found.begin(), found.end(), [](const ThemeEntry& a, const ThemeEntry& b) {
    return lower_key(a.label) < lower_key(b.label);
  });
  return found;
}

Result<std::vector<ThemeEntry>> import_theme_file(const fs::path& path) {
  std::string name = path.filename().string();
  // The name goes into messages and entries, so it has to be valid UTF-8. The replacement has no
  // extension, so such a file ends at the final error.
  if (name.empty() || first_invalid_utf8(name)) name = "theme";
  std::size_t dot = name.rfind('.');
  std::string ext = dot == std::string::npos || dot == 0 || name == ".." ? "" : ascii_lower(name.substr(dot + 1));

  if (ext == "json" || ext == "jsonc") {
    // Its includes are read from its own folder (the one it really is in) and below.
    std::error_code ec;
    fs::path real = fs::canonical(path, ec);
    // If the path can't be resolved, the one given is used, and the reader then reports the
    // failure.
    const fs::path& file = ec ? path : real;
    FolderReader files(file.parent_path(), "the theme's folder");
    auto theme =
        load_theme([&files](const std::string& p) { return files(p); }, slashes(file.string()));
    if (!theme) return std::unexpected(theme.error());
    // A merged theme has both keys from load_theme, so this can reject only a theme without a
    // usable include.
    if (!theme->contains("colors") && !theme->contains("tokenColors"))
      return std::unexpected(name + " doesn't look like a VS Code colour theme (no colors or tokenColors)");
    std::string label;
    if (theme->contains("name") && (*theme)["name"].is_string()) {
      label = (*theme)["name"].get<std::string>();
    } else {
      // Repeated endings go too: dark.json.json becomes dark.
      label = name;
      while (label.ends_with(".json")) label.resize(label.size() - 5);
    }
    // Only the exact type light selects the light base; a missing or different type gives vs-dark.
    std::string ui = theme->contains("type") && (*theme)["type"] == "light" ? "vs" : "vs-dark";
    return std::vector<ThemeEntry>{{label, ui, name, ensure_theme_type(std::move(*theme), ui)}};
  }

  if (ext == "vsix" || ext == "zip") {
    {
      // Opened only to get the system's reason for a missing or unreadable file, which would
      // otherwise be reported as not being a package. The block closes it before the archive is
      // opened.
      std::ifstream probe(path, std::ios::binary);
      if (!probe) return std::unexpected("Could not open " + name + ": " + std::generic_category().message(errno));
    }
    auto archive = ZipArchive::open(path);
    if (!archive) return std::unexpected(name + " isn't a VS Code extension package: " + archive.error());
    Result<std::string> manifest_text = (*archive)->read(kManifestEntry);
    // The general read error is replaced by a message about the package, while others, such as a
    // manifest that is too large, pass through as they are.
    if (!manifest_text)
      return std::unexpected(manifest_text.error() == could_not_read(kManifestEntry)
                                 ? std::string("No extension/package.json in the package")
                                 : manifest_text.error());
    auto manifest = parse_theme_json(*manifest_text);
    if (!manifest) return std::unexpected(manifest.error());
    auto nls = parse_optional((*archive)->read("extension/package.nls.json"));
    std::vector<ContributedTheme> items = contributed(*manifest, nls ? &*nls : nullptr);
    if (items.empty()) return std::unexpected(name + " doesn't contain any colour themes");
    std::string source = name;
    if (manifest->contains("displayName") && (*manifest)["displayName"].is_string()) {
      std::string display = (*manifest)["displayName"].get<std::string>();
      // A display name starting with % is a translation placeholder and isn't looked up, so the
      // file name stays as the source.
      if (!display.empty() && display.front() != '%') source = display;
    }
    // Refers to the open archive, so theme reads share the budget already used by the manifest and
    // translations.
    ThemeReader reader = [&archive](const std::string& entry) { return (*archive)->read(entry); };
    std::vector<ThemeEntry> out;
    for (const ContributedTheme& item : items) {
      auto theme = load_theme(reader, resolve_theme_path(kManifestEntry, item.path));
      // One theme that fails to load fails the whole import, and those already loaded are
      // discarded.
      if (!theme) return std::unexpected(theme.error());
      out.push_back({item.label, item.ui_theme, source, ensure_theme_type(std::move(*theme), item.ui_theme)});
    }
    return out;
  }
  return std::unexpected(std::string("Choose a VS Code theme (.json) or extension package (.vsix)"));
}

}  // namespace zembra::themes
