#include "shell/font_stack.hpp"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <future>
#include <memory>
#include <set>
#include <span>
#include <vector>

namespace zembra::shell {
namespace {

struct PatternFree {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct ObjectSetFree {
  void operator()(FcObjectSet* s) const { FcObjectSetDestroy(s); }
};
struct FontSetFree {
  void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};
using Pattern = std::unique_ptr<FcPattern, PatternFree>;

std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

/// The entries of a CSS font list as written (quotes kept). A comma inside quotes is part of
/// the name.
std::vector<std::string_view> entries(std::string_view stack) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  char quote = 0;
  for (std::size_t i = 0; i <= stack.size(); ++i) {
    char c = i < stack.size() ? stack[i] : ',';
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ',') {
      std::string_view e = trim(stack.substr(start, i - start));
      if (!e.empty()) out.push_back(e);
      start = i + 1;
    }
  }
  return out;
}

bool is_keyword(std::string_view entry) {
  static constexpr std::string_view kGeneric[] = {
      "serif",   "sans-serif", "monospace", "cursive", "fantasy", "system-ui", "math",
      "emoji",   "fangsong",   "ui-serif",  "ui-sans-serif", "ui-monospace", "ui-rounded"};
  if (entry.starts_with('"') || entry.starts_with('\'')) return false;
  if (entry.starts_with('-')) return true;
  std::string l = lower(entry);
  return std::ranges::find(kGeneric, std::string_view(l)) != std::end(kGeneric);
}

std::string unquoted(std::string_view entry) {
  if (entry.size() >= 2 && (entry.front() == '"' || entry.front() == '\'') && entry.back() == entry.front())
    entry = entry.substr(1, entry.size() - 2);
  return std::string(entry);
}

/// Every family name of the installed fonts, in lower case.
std::set<std::string> installed_families() {
  std::set<std::string> names;
  Pattern any(FcPatternCreate());
  std::unique_ptr<FcObjectSet, ObjectSetFree> family(FcObjectSetBuild(FC_FAMILY, nullptr));
  if (!any || !family) return names;
  std::unique_ptr<FcFontSet, FontSetFree> fonts(FcFontList(nullptr, any.get(), family.get()));
  if (!fonts) return names;
  for (int i = 0; i < fonts->nfont; ++i) {
    FcChar8* name = nullptr;
    for (int n = 0; FcPatternGetString(fonts->fonts[i], FC_FAMILY, n, &name) == FcResultMatch; ++n)
      names.insert(lower(reinterpret_cast<const char*>(name)));
  }
  return names;
}

/// The family names fontconfig's configuration puts in place of (or after) `family`, lower case.
std::vector<std::string> substitutes(const std::string& family) {
  std::vector<std::string> out;
  Pattern p(FcPatternCreate());
  if (!p || !FcPatternAddString(p.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str())))
    return out;
  FcConfigSubstitute(nullptr, p.get(), FcMatchPattern);
  FcDefaultSubstitute(p.get());
  FcChar8* name = nullptr;
  for (int n = 0; FcPatternGetString(p.get(), FC_FAMILY, n, &name) == FcResultMatch; ++n)
    out.push_back(lower(reinterpret_cast<const char*>(name)));
  return out;
}

/// The names fontconfig substitutes for `family` itself, without the family and without the
/// defaults every name of its kind gets. Those defaults are the list of a generic family (or of
/// an unknown name), appended after the family's own aliases: the aliases are what comes before
/// the first names of such a list. When no such list shows, every name an unknown name does not
/// get counts as an alias.
std::vector<std::string> own_aliases(const std::string& family,
                                     const std::vector<std::vector<std::string>>& default_lists) {
  std::vector<std::string> all = substitutes(family);
  if (!all.empty()) all.erase(all.begin());
  auto cut = all.end();
  for (const std::vector<std::string>& list : default_lists) {
    if (list.empty()) continue;
    auto head = std::span(list).first(std::min<std::size_t>(3, list.size()));
    auto found = std::search(all.begin(), all.end(), head.begin(), head.end());
    if (found < cut) cut = found;
  }
  if (cut != all.end()) return {all.begin(), cut};
  const std::vector<std::string>& unknown = default_lists.front();
  std::erase_if(all, [&](const std::string& s) { return std::ranges::find(unknown, s) != unknown.end(); });
  return all;
}

}  // namespace

std::string available_font_stack(std::string_view stack) {
  std::vector<std::string_view> list = entries(stack);
  if (!FcInit()) return std::string(stack);
  std::set<std::string> installed = installed_families();
  // What the configuration adds to an unknown name, and the lists of the generic families.
  std::vector<std::vector<std::string>> defaults;
  for (const char* name : {"zembra-no-such-family", "sans-serif", "serif", "monospace"}) {
    std::vector<std::string> tail = substitutes(name);
    if (!tail.empty() && tail.front() == name) tail.erase(tail.begin());
    defaults.push_back(std::move(tail));
  }
  std::string out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    std::string_view entry = list[i];
    bool keep = i + 1 == list.size() || is_keyword(entry);
    if (!keep) {
      std::string name = unquoted(entry);
      keep = installed.contains(lower(name)) ||
             std::ranges::any_of(own_aliases(name, defaults),
                                 [&](const std::string& s) { return installed.contains(s); });
    }
    if (!keep) continue;
    if (!out.empty()) out += ", ";
    out += entry;
  }
  return out;
}

std::string font_stack_style() {
  return "html:root { --font: " + available_font_stack(kInterfaceFonts) +
         "; --mono: " + available_font_stack(kCodeFonts) + "; }";
}

namespace {
std::shared_future<std::string>& prepared() {
  static std::shared_future<std::string> style = std::async(std::launch::async, font_stack_style).share();
  return style;
}
}  // namespace

void prepare_font_stack_style() { (void)prepared(); }

const std::string& prepared_font_stack_style() { return prepared().get(); }

}  // namespace zembra::shell
